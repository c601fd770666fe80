// The layer table: one row per layer of the input model, the half-space last.
#include <QSignalBlocker>
#include <QTableWidgetItem>

#include "gui/Quarvel/my_app.h"
#include "gui/Quarvel/number_forms.h"

namespace quarvel {
namespace {

QTableWidgetItem* cell(const std::string& text, Qt::Alignment alignment, bool editable) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setTextAlignment(alignment | Qt::AlignVCenter);
  QFont font = item->font();
  font.setBold(true);
  item->setFont(font);
  if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace

void MyApp::fill_table_TrueModel() {
  const QSignalBlocker blocker(tableWidget);
  const int n = static_cast<int>(TrueMod.Res_start.size());
  tableWidget->setRowCount(n);
  for (int r = 0; r < n; ++r) {
    tableWidget->setItem(r, 0, cell(std::to_string(r + 1), Qt::AlignCenter, false));
    tableWidget->setItem(r, 1, cell(FixedText(TrueMod.Res_start[static_cast<size_t>(r)], 2), Qt::AlignRight, true));
  }
  for (int r = 0; r + 1 < n; ++r) {
    tableWidget->setItem(r, 2, cell(FixedText(TrueMod.Thk_start.at(static_cast<size_t>(r)), 2), Qt::AlignRight, true));
  }
  if (n > 0) tableWidget->setItem(n - 1, 2, cell("-inf-", Qt::AlignRight, false));
  fill_table_Depths();
}

void MyApp::fill_table_Depths() {
  const QSignalBlocker blocker(tableWidget);
  double depth = 0;
  for (size_t i = 0; i < TrueMod.Res_start.size(); ++i) {
    if (i > 0) depth += TrueMod.Thk_start.at(i - 1);
    std::string text(1, ' ');
    text += FixedText(RoundTo(depth, 1), 2);
    tableWidget->setItem(static_cast<int>(i), 3, cell(text, Qt::AlignRight, false));
  }
}

}  // namespace quarvel

// The layer table: one row per layer of the input model, the half-space last.
#include <QSignalBlocker>
#include <QTableWidgetItem>
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "gui/Quarvel/model_file.h"
#include "gui/Quarvel/my_app.h"
#include "gui/Quarvel/number_forms.h"
#include "wqb_reader/file_readers/protocol/number_text.h"

namespace quarvel {
namespace {

// Keeps the layer table and the input model TrueMod in step, in both directions. The fill methods
// write the model into the cells, set_table_Nrow resizes the model to the chosen layer count, and
// on_cell_edit reads edited cells back through get_Model_from_Table. The model holds one thickness
// fewer than resistivities, since the last layer is the half-space, and changes must keep that
// relation. After a change the plots are cleared first and the model line is drawn last, so that
// the clearing does not remove it.
QTableWidgetItem* cell(const std::string& text, Qt::Alignment alignment, bool editable) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setTextAlignment(alignment | Qt::AlignVCenter);
  QFont font = item->font();
  font.setBold(true);
  item->setFont(font);
  if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

// What a clamped cell shows: the limit with one decimal when that reads back
// as the limit, else the shortest text that does, so table and model agree.
QString clamped_text(double limit) {
  // A limit of 0.5 reads back from "0.5" and is shown so; 0.25 does not survive one decimal and
  // takes the longer form.
  const std::string one = FixedText(limit, 1);
  return QString::fromStdString(wqb::protocol::parse_float(one) == limit ? one : PlainText(limit));
}

double cell_number(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  if (!item) throw std::invalid_argument("The cell is empty.");
  return wqb::protocol::parse_float(item->text().toStdString());
}

}  // namespace

void MyApp::fill_table_TrueModel() {
  // Without the blocker, filling the cells would signal changes as if the user had edited them.
  const QSignalBlocker blocker(tableWidget);
  const int n = static_cast<int>(TrueMod.Res_start.size());
  tableWidget->setRowCount(n);
  for (int r = 0; r < n; ++r) {
    tableWidget->setItem(r, 0, cell(std::to_string(r + 1), Qt::AlignCenter, false));
    tableWidget->setItem(r, 1, cell(FixedText(TrueMod.Res_start[static_cast<size_t>(r)], 2), Qt::AlignRight, true));
  }
  // With three layers this fills rows 0 and 1; the last row gets the fixed text below. at() throws
  // if the model has too few thicknesses.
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
    // The top of a layer is the sum of the thicknesses above it: 10 and 30 give tops at 0, 10 and
    // 40. Rounding touches only the text, so it does not add up down the table.
    if (i > 0) depth += TrueMod.Thk_start.at(i - 1);
    std::string text(1, ' ');
    text += FixedText(RoundTo(depth, 1), 2);
    tableWidget->setItem(static_cast<int>(i), 3, cell(text, Qt::AlignRight, false));
  }
}

void MyApp::set_table_Nrow() {
  const int old_n = tableWidget->rowCount();
  std::int64_t n = old_n;
  try {
    n = wqb::protocol::parse_int(comboBox_Nlayer->currentText().toStdString());
  } catch (const std::exception&) {
    n = old_n;  // not a whole number: the count stays
  }
  // The two limits act differently: with limits of 2 and 50, an entry of 1 keeps the present
  // count, while 80 becomes 50.
  if (n < App_setting.TrueMod_LayerMin) n = old_n;
  if (n > App_setting.TrueMod_LayerMax) n = App_setting.TrueMod_LayerMax;
  comboBox_Nlayer->setCurrentText(QString::number(n));
  // An unchanged count leaves before the reset, so on_cell_focus can call this without losing
  // plots.
  if (n == old_n) return;
  reset_TEMsys1_TEMsys2();
  const auto count = static_cast<size_t>(n);
  if (count < TrueMod.Res_start.size()) {
    // The layer now last keeps its resistivity and becomes the half-space.
    TrueMod.Res_start.resize(count);
    TrueMod.Thk_start.resize(count - 1);
  } else {
    // i counts added layers, not table rows. Going from 3 to 5 adds resistivities 40 and 60 and
    // thicknesses 10 and 30; going from 3 to 8 adds 5, 15, 25, 35 and 45, each with thickness 10.
    // The former half-space receives the first new thickness.
    for (size_t i = 0; TrueMod.Res_start.size() < count; ++i) {
      const double k = static_cast<double>(i);
      TrueMod.Res_start.push_back(n > 7 ? 5 + 10 * k : 40 + 20 * k);
      TrueMod.Thk_start.push_back(n > 7 ? 10 : 10 + 20 * k);
    }
  }
  fill_table_TrueModel();
  clear_axes_all_plots();
  plotLineModel(TrueMod.Res_start, TrueMod.Thk_start, "True Model", TrueMod.color);
}

void MyApp::on_cell_focus() { set_table_Nrow(); }

void MyApp::get_Model_from_Table() {
  const QSignalBlocker blocker(tableWidget);
  const DefaultClass& s = App_setting;
  const int rows = tableWidget->rowCount();
  std::vector<double> res, thk;
  // Replaces a value outside its limits by the limit, in the cell and in a popup.
  const auto clamp = [&](int row, int column, double& value, double limit, const std::string& message) {
    // value is a reference, so the caller stores the limit rather than the number typed.
    value = limit;
    auto* item = new QTableWidgetItem(clamped_text(limit));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = tableWidget->font();
    font.setBold(false);
    item->setFont(font);
    tableWidget->setItem(row, column, item);
    show_popup_message(QString::fromStdString(message));
  };
  for (int r = 0; r < rows; ++r) {
    try {
      double value = cell_number(tableWidget, r, 1);
      if (value < s.TrueMod_ResMin) {
        clamp(r, 1, value, s.TrueMod_ResMin,
              "Invalid Resistivity-value(s) in model table,  Resistivity set to the min. value of " +
                  SettingText(s, "TrueMod_ResMin") + " ohhmm");
      } else if (value > s.TrueMod_ResMax) {
        clamp(r, 1, value, s.TrueMod_ResMax,
              "Invalid Resistivity-value(s) in model table,  Resistivity set to the max. value of " +
                  SettingText(s, "TrueMod_ResMax") + " ohmm");
      }
      res.push_back(value);
      // Leaving here also keeps the text "-inf-" from being parsed as a number.
      if (r == rows - 1) continue;  // the half-space has no thickness
      value = cell_number(tableWidget, r, 2);
      if (value > s.TrueMod_ThkMax) {
        clamp(r, 2, value, s.TrueMod_ThkMax,
              "Invalid Thk-value(s) in model table,  Thickness set to the max. value of " +
                  SettingText(s, "TrueMod_ThkMax") + " m");
      } else if (value < s.TrueMod_ThkMin) {
        clamp(r, 2, value, s.TrueMod_ThkMin,
              "Invalid Thk-value(s) in model table,  Thickness set to the min. value of " +
                  SettingText(s, "TrueMod_ThkMin") + " m");
      }
      thk.push_back(value);
    } catch (const std::exception&) {
      throw std::invalid_argument("Invalid value in model table, row: " + std::to_string(r + 1));
    }
  }
  const auto all = [](const std::vector<double>& v, auto test) { return std::all_of(v.begin(), v.end(), test); };
  // The clamps react only to values below or above a limit. NaN is neither, but it fails these
  // tests, which ask for being in range.
  if (!all(res, [&](double v) { return v >= s.TrueMod_ResMin; })) {
    throw std::invalid_argument("Invalid Resistivity-value in model table,  Resistivity must be >= " +
                                SettingText(s, "TrueMod_ResMin") + " ohhmm");
  }
  if (!all(res, [&](double v) { return v <= s.TrueMod_ResMax; })) {
    throw std::invalid_argument("Invalid Resistivity-value in model table, Resistivity must be <= " +
                                SettingText(s, "TrueMod_ResMax") + " ohhmm");
  }
  if (!all(thk, [&](double v) { return v >= s.TrueMod_ThkMin; })) {
    throw std::invalid_argument(
        "Invalid Tkickness in model table,  Tkickness must be >= " + SettingText(s, "TrueMod_ThkMin") + " m");
  }
  if (!all(thk, [&](double v) { return v <= s.TrueMod_ThkMax; })) {
    throw std::invalid_argument(
        "Invalid Tkickness in model table,  Tkickness must be <= " + SettingText(s, "TrueMod_ThkMax") + " m");
  }
  // The model is replaced only after the whole table has passed; a throw above leaves the old one,
  // though clamped cells stay changed.
  TrueMod.Res_start = std::move(res);
  TrueMod.Thk_start = std::move(thk);
}

void MyApp::on_cell_edit() {
  reset_TEMsys1_TEMsys2();
  try {
    get_Model_from_Table();
  } catch (const std::invalid_argument& e) {
    clear_axes_all_plots();
    show_popup_message(QString::fromStdString(e.what()));
    return;
  }
  // Only the depths follow from other cells; the edited columns keep the text as typed.
  fill_table_Depths();
  clear_axes_all_plots();
  plotLineModel(TrueMod.Res_start, TrueMod.Thk_start, "True Model", TrueMod.color);
}

}  // namespace quarvel

/*
 * Builds the dialog and its one text view; closing deletes the dialog with its children, so it has
 * to be created with new.
 */
#include "gui/Quarvel/help_popup.h"

#include <QTextBrowser>
#include <QVBoxLayout>

namespace quarvel {

HelpPopUp::HelpPopUp(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Quarvel - Help Note");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::NonModal);
  resize(750, 720);
  setMinimumSize(400, 400);
  auto* layout = new QVBoxLayout(this);
  text = new QTextBrowser(this);
  text->setOpenExternalLinks(true);
  layout->addWidget(text);
}

}  // namespace quarvel

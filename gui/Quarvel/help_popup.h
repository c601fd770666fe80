// A help-note window: a text view that fills a non-modal dialog and opens a
// clicked external link in the desktop's web browser. It starts empty and
// deletes itself when closed.
#pragma once

#include <QDialog>

class QTextBrowser;

namespace quarvel {

class HelpPopUp : public QDialog {
  Q_OBJECT

 public:
  explicit HelpPopUp(QWidget* parent = nullptr);

  QTextBrowser* text = nullptr;
};

}  // namespace quarvel

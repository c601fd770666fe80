/*
 * Runs the application and turns any escaping exception into exit code 1.
 */
#include <QApplication>

#include "gui/Quarvel/my_app.h"

int main(int argc, char** argv) {
  try {
    QApplication app(argc, argv);
    return quarvel::RunQuarvel(app);
  } catch (...) {
    return 1;
  }
}

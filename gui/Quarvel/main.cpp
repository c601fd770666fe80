#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Quarvel");
  window.resize(1250, 860);
  window.show();
  return app.exec();
}

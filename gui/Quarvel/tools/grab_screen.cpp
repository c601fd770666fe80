// Writes a PNG of the whole X screen: the screenshot scripts run it beside
// the real program on the same (virtual) display.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarvel_grab_screen <output.png>\n");
    return 2;
  }
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "quarvel_grab_screen: cannot grab the screen or write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

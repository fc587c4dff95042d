// The baseline of the start-up benchmark: what a user would otherwise run, a minimal Qt 6 program
// that shows one tray icon. It says so on its standard output once the icon is shown, as the
// controller's trace does when it adds its icon.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QPixmap picture(16, 16);
  picture.fill(Qt::darkBlue);
  QSystemTrayIcon icon{QIcon(picture)};
  icon.setToolTip("Lumivox");
  icon.show();
  std::printf("tray shown\n");
  std::fflush(stdout);
  return app.exec();
}

// The reference of bench_app_start: the smallest Qt Widgets program with a
// window of the app's size, started the same way.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare"));
  window.resize(980, 680);
  window.show();
  return QApplication::exec();
}

// The second reference of bench_app_start: the bare window with the Home
// page's texts in its seven text styles (DejaVu Sans Book and Bold at 11, 14
// and 21 px and Book at 12, DejaVu Sans Mono at 11), one plain label each,
// the font configuration made on a thread of its own while the toolkit
// starts, as the app makes it. What the toolkit itself costs to draw the
// page's words: font matching, font engines, shaping.
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <thread>

namespace {

struct Style {
  const char* text;
  int px;
  bool bold;
  bool mono;
};

constexpr Style kStyles[] = {
    {"Home", 21, true, false},
    {"This computer \u00b7 Debian GNU/Linux 12 (bookworm)", 12, false, false},
    {"Quelt is off", 14, false, false},
    {"Turn it on to connect from your other devices.", 11, false, false},
    {"YOUR COMPUTERS", 11, true, false},
    {"Turn on Quelt", 14, true, false},
    {"curl -fsSL https://quelt.example.net/install.sh | sh", 11, false, true},
};

}  // namespace

int main(int argc, char** argv) {
  std::thread fonts([] { (void)FcInit(); });
  QApplication app(argc, argv);
  fonts.join();
  QFont base(QStringLiteral("DejaVu Sans"));
  base.setPixelSize(14);
  QApplication::setFont(base);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Texts"));
  auto* column = new QVBoxLayout(&window);
  for (const Style& style : kStyles) {
    auto* label = new QLabel(QString::fromUtf8(style.text));
    QFont font(style.mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(style.px);
    font.setBold(style.bold);
    label->setFont(font);
    column->addWidget(label);
  }
  column->addStretch(1);
  window.resize(980, 680);
  window.show();
  return QApplication::exec();
}

#include "app/qt/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QWidget>

#include "app/qt/icons.h"

namespace quelt::app::qt {

QColor qcolor(Hsla c) {
  const Rgba rgba = to_rgba(c);
  return QColor(rgba.r, rgba.g, rgba.b, rgba.a);
}

QColor qcolor(Mode mode, Role role) { return qcolor(theme_colour(mode, role)); }

QString css(QColor c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

QString css(Mode mode, Role role) { return css(qcolor(mode, role)); }

namespace {

// A translucent colour laid over the background, as the palette needs
// opaque ones.
QColor over_background(Mode mode, Role role) {
  const QColor top = qcolor(mode, role), bottom = qcolor(mode, Role::background);
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

}  // namespace

QPalette theme_palette(Mode mode) {
  QPalette palette;
  const QColor background = qcolor(mode, Role::background);
  const QColor text = qcolor(mode, Role::foreground);
  palette.setColor(QPalette::Window, background);
  palette.setColor(QPalette::Base, background);
  palette.setColor(QPalette::AlternateBase, over_background(mode, Role::secondary));
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Button, over_background(mode, Role::secondary));
  palette.setColor(QPalette::Highlight, qcolor(mode, Role::primary));
  palette.setColor(QPalette::HighlightedText, qcolor(mode, Role::primary_foreground));
  palette.setColor(QPalette::PlaceholderText, qcolor(mode, Role::muted_foreground));
  palette.setColor(QPalette::Link, qcolor(mode, Role::link));
  palette.setColor(QPalette::ToolTipBase, background);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Disabled, QPalette::Text, qcolor(mode, Role::muted_foreground));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, qcolor(mode, Role::muted_foreground));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, qcolor(mode, Role::muted_foreground));
  return palette;
}

void apply_theme(QApplication& application, Mode mode, float size) {
  application.setPalette(theme_palette(mode));
  QFont font(kSansFamily);
  font.setPixelSize(static_cast<int>(size));
  application.setFont(font);
}

namespace {

class AppStyle final : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
      const QColor tint = (widget != nullptr ? widget->palette() : QApplication::palette()).color(QPalette::ButtonText);
      return themed_icon(which == SP_ToolBarHorizontalExtensionButton ? "chevron-right" : "chevron-down", tint, 16);
    }
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

}  // namespace

QStyle* make_app_style() { return new AppStyle; }

Mode widget_mode(const QWidget& widget) {
  return widget.palette().window().color().lightness() < 128 ? Mode::dark : Mode::light;
}

float app_rem() {
  const int px = QApplication::font().pixelSize();
  return px > 0 ? static_cast<float>(px) : 14.0f;
}

}  // namespace quelt::app::qt

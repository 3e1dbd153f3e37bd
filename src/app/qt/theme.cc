#include "app/qt/theme.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QPalette>
#include <QProxyStyle>
#include <QWidget>
#include <cstdlib>
#include <vector>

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

int drawn_weight(const QString& family, int weight) {
  // UI thread only, like every font here; the family's faces are read once.
  static QHash<QString, std::vector<int>> weights;
  auto found = weights.find(family);
  if (found == weights.end()) {
    std::vector<int> upright;
    for (const QString& style : QFontDatabase::styles(family)) {
      if (!QFontDatabase::italic(family, style)) upright.push_back(QFontDatabase::weight(family, style));
    }
    found = weights.insert(family, upright);
  }
  // The toolkit's own measure: the difference in tens.
  int best = weight, best_distance = -1;
  for (int face : *found) {
    const int distance = std::abs((weight - face) / 10);
    if (best_distance < 0 || distance < best_distance) {
      best = face;
      best_distance = distance;
    } else if (distance == best_distance && face != best) {
      best = weight;  // two faces as near: left to the toolkit
    }
  }
  return best;
}

void set_drawn_weight(QFont& font, int weight) {
  font.setWeight(static_cast<QFont::Weight>(drawn_weight(font.family(), weight)));
}

float app_rem() {
  const int px = QApplication::font().pixelSize();
  return px > 0 ? static_cast<float>(px) : 14.0f;
}

}  // namespace quelt::app::qt

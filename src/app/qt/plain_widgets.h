// Drawing that the renderer does without style sheets: a style sheet on a
// widget puts it and everything inside it through the style-sheet style,
// which costs more than the rest of a render together.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QString>

namespace quelt::app::qt {

// A rounded card: a 1 px border around its fill.
class CardFrame final : public QFrame {
 public:
  explicit CardFrame(QWidget* parent = nullptr) : QFrame(parent) {}
  void set_colours(QColor border, QColor fill, int radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor border_, fill_;
  int radius_ = 0;
};

// A square of `side` px with rounded corners in `fill`, holding the icon
// `icon` of `icon_px` in `tint` in its middle (none for an empty name).
QPixmap badge_pixmap(const QString& icon, QColor tint, QColor fill, int side, int radius, int icon_px);

// A filled circle of `side` px.
QPixmap dot_pixmap(QColor colour, int side);
// A colour's swatch: a dot of `side` px, its outer 2 px in `ring` when that
// isn't transparent; drawn at the screen's pixel `ratio`.
QPixmap swatch_pixmap(QColor colour, QColor ring, int side, qreal ratio);

}  // namespace quelt::app::qt

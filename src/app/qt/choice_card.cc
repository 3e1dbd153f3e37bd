#include "app/qt/choice_card.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <cmath>

#include "app/qt/icons.h"
#include "app/qt/plain_widgets.h"
#include "app/qt/row_parts.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {

ChoiceCard::ChoiceCard(const std::string& id, const std::string& icon, const std::string& title,
                       const std::string& description, Mode mode, float rem, QWidget* parent)
    : QWidget(parent), mode_(mode) {
  auto px = [rem](double r) { return static_cast<int>(std::lround(r * rem)); };
  setObjectName(QString::fromStdString(id));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new CardFrame(this);
  frame_->setObjectName(QStringLiteral("choice-frame"));
  outer->addWidget(frame_);
  auto* row = new QHBoxLayout(frame_);
  row->setContentsMargins(px(1.25), px(1.25), px(1.25), px(1.25));
  row->setSpacing(px(1));

  const int tile = px(44.0 / 14);
  QColor tile_fill = qcolor(mode, Role::primary);
  tile_fill.setAlphaF(0.14f);
  auto* badge = new QLabel(frame_);
  badge->setObjectName(QStringLiteral("icon-tile"));
  badge->setFixedSize(tile, tile);
  badge->setPixmap(
      badge_pixmap(QString::fromStdString(icon), qcolor(mode, Role::primary), tile_fill, tile, 12, px(20.0 / 14)));
  row->addWidget(badge, 0, Qt::AlignVCenter);

  auto* texts = new QWidget(frame_);
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(0.25));
  auto* heading = text_label(title, px(1), 600, qcolor(mode, Role::foreground), texts);
  heading->setObjectName(QStringLiteral("title"));
  heading->setWordWrap(true);
  auto* detail = text_label(description, px(0.875), 400, qcolor(mode, Role::muted_foreground), texts);
  detail->setObjectName(QStringLiteral("description"));
  detail->setWordWrap(true);
  column->addWidget(heading);
  column->addWidget(detail);
  row->addWidget(texts, 1);

  auto* chevron = new QLabel(frame_);
  chevron->setObjectName(QStringLiteral("chevron"));
  chevron->setPixmap(themed_icon("chevron-right", qcolor(mode, Role::muted_foreground), px(1)).pixmap(px(1), px(1)));
  row->addWidget(chevron, 0, Qt::AlignVCenter);
  paint_state();
}

void ChoiceCard::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  paint_state();
  QWidget::enterEvent(event);
}

void ChoiceCard::leaveEvent(QEvent* event) {
  hovered_ = false;
  paint_state();
  QWidget::leaveEvent(event);
}

// The press is taken, so that the release comes back here.
void ChoiceCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ChoiceCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked_) {
    clicked_();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void ChoiceCard::paint_state() {
  frame_->set_colours(qcolor(mode_, hovered_ ? Role::primary : Role::border),
                      qcolor(mode_, hovered_ ? Role::secondary_hover : Role::secondary), 16);
  frame_->update();
}

}  // namespace quelt::app::qt

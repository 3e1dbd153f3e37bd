// The row shapes of the list items: the approval card, the chat bubble and
// the scrolled list that holds the bubbles.
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/qt/page_view.h"
#include "app/qt/row_parts.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {
namespace {

// Sizes its bubble to the text, at most 78 % of the list's width, as the
// list resizes (a wrapping label alone would settle on a narrower width).
class BubbleRow final : public QWidget {
 public:
  using QWidget::QWidget;
  QLabel* bubble = nullptr;
  int padding = 0;  // left plus right

 protected:
  void resizeEvent(QResizeEvent* event) override {
    if (bubble != nullptr) {
      const int most = std::max(1, event->size().width() * 78 / 100);
      // Room for one more character: wrapping measures a line a little wider
      // than its advance on some font backends, and a short text must not wrap.
      const QFontMetrics metrics = bubble->fontMetrics();
      const int natural = metrics.horizontalAdvance(bubble->text()) + metrics.averageCharWidth() + padding + 2;
      bubble->setFixedWidth(std::min(natural, most));
    }
    QWidget::resizeEvent(event);
  }
};

}  // namespace

QWidget* PageView::build_stacked_row(const Row& row, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(row.id.empty() ? QStringLiteral("row") : QString::fromStdString(row.id));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(px(1), px(1), px(1), px(1));
  column->setSpacing(px(0.75));

  auto* head = new QHBoxLayout;
  head->setSpacing(px(0.75));
  // A card without an icon gets no empty badge.
  if (!row.icon.empty()) {
    head->addWidget(icon_badge(mode_, row.icon, row.tint, px(30.0 / 14), px(1), box), 0, Qt::AlignTop);
  }
  auto* texts = new QWidget(box);
  texts->setObjectName(QStringLiteral("texts"));
  texts->setMinimumWidth(0);
  texts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* lines = new QVBoxLayout(texts);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(px(0.125));
  auto* title = text_label(row.title, px(0.875), 500, qcolor(mode_, Role::foreground), texts);
  title->setObjectName(QStringLiteral("title"));
  title->setWordWrap(true);
  lines->addWidget(title);
  auto* description = text_label(row.description, px(0.875), 400, qcolor(mode_, Role::muted_foreground), texts);
  description->setObjectName(QStringLiteral("description"));
  description->setWordWrap(true);
  lines->addWidget(description);
  head->addWidget(texts, 1);
  column->addLayout(head);

  auto* controls = new QWidget(box);
  controls->setObjectName(QStringLiteral("controls"));
  auto* line = new QHBoxLayout(controls);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(px(0.5));
  for (const Control& control : row.controls) {
    QWidget* widget = build_control(control, controls);
    // A note's input takes the width its buttons leave.
    if (control.kind == ControlKind::spacer || control.kind == ControlKind::text_input) {
      line->addWidget(widget, 1);
    } else {
      line->addWidget(widget, 0, Qt::AlignVCenter);
    }
  }
  column->addWidget(controls);
  return box;
}

QWidget* PageView::build_bubble_row(const Row& row, QWidget* parent) {
  auto* box = new BubbleRow(parent);
  box->setObjectName(row.id.empty() ? QStringLiteral("message") : QString::fromStdString(row.id));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(px(1), px(0.375), px(1), px(0.375));
  column->setSpacing(px(0.125));
  const Qt::Alignment side = row.at_end ? Qt::AlignRight : Qt::AlignLeft;

  auto* author = text_label(row.title, px(0.75), 400, qcolor(mode_, Role::muted_foreground), box);
  author->setObjectName(QStringLiteral("author"));
  author->setContentsMargins(px(0.25), 0, px(0.25), 0);
  column->addWidget(author, 0, side);

  const Role fill = row.at_end ? Role::primary : Role::secondary_hover;
  const Role ink = row.at_end ? Role::primary_foreground : Role::foreground;
  auto* bubble = text_label(row.description, px(0.875), 400, qcolor(mode_, ink), box);
  bubble->setObjectName(QStringLiteral("bubble"));
  bubble->setWordWrap(true);
  bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bubble->setStyleSheet(QStringLiteral("QLabel#bubble { background: %1; color: %2; border-radius: 12px; "
                                       "padding: %3px %4px; }")
                            .arg(css(mode_, fill), css(mode_, ink))
                            .arg(px(0.375))
                            .arg(px(0.75)));
  box->bubble = bubble;
  box->padding = 2 * px(0.75);
  column->addWidget(bubble, 0, side);
  return box;
}

QWidget* PageView::build_list_row(const Row& row, QWidget* parent) {
  const std::string id = row.id.empty() ? std::string("list") : row.id;
  QScrollArea* area = nullptr;
  if (auto found = pool_.find(id); found != pool_.end() && found->second) {
    area = qobject_cast<QScrollArea*>(found->second.data());
    pool_.erase(found);
  }
  if (area == nullptr) {
    area = new QScrollArea;
    area->setObjectName(QString::fromStdString(id));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  area->setParent(parent);
  area->show();
  next_[id] = area;
  QScrollBar* bar = area->verticalScrollBar();
  const int kept = bar->value();

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("items"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(px(1), px(0.75), px(1), px(0.75));
  column->setSpacing(px(0.5));
  for (const Row& item : row.items) column->addWidget(build_row(item, content));
  // Polished before its first resize, so each bubble is measured in its own font.
  content->ensurePolished();
  area->setWidget(content);
  const int most = px(row.max_rem);
  area->setMaximumHeight(most);
  area->setMinimumHeight(std::min(content->sizeHint().height(), most));

  // The range is known only once the new content is laid out: the position
  // is put back (or set at the end) whenever it changes, until the next
  // render replaces the holder and with it the connection.
  delete area->findChild<QObject*>(QStringLiteral("position-hold"), Qt::FindDirectChildrenOnly);
  auto* hold = new QObject(area);
  hold->setObjectName(QStringLiteral("position-hold"));
  const bool to_end = row.at_end;
  auto place = [bar, kept, to_end](int, int max) { bar->setValue(to_end ? max : std::min(kept, max)); };
  QObject::connect(bar, &QScrollBar::rangeChanged, hold, place);
  place(0, bar->maximum());
  return area;
}

}  // namespace quelt::app::qt

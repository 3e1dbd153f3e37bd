// A step of a guided flow: one centred column of at most 40 rem, a progress
// bar, the app's icon or an eyebrow over the title, the rows without cards,
// and the buttons at the column's end.
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt/choice_card.h"
#include "app/qt/icons.h"
#include "app/qt/page_view.h"
#include "app/qt/row_parts.h"
#include "app/qt/text_label.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {

namespace {

// Two equal, fully rounded segments 3 px tall; `lit` of them highlighted.
class ProgressSegments final : public QWidget {
 public:
  ProgressSegments(int lit, int gap, Mode mode, QWidget* parent) : QWidget(parent), lit_(lit), gap_(gap), mode_(mode) {
    setFixedHeight(3);
    setProperty("lit", lit);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double w = (width() - gap_) / 2.0;
    for (int i = 0; i < 2; ++i) {
      p.setBrush(qcolor(mode_, i < lit_ ? Role::primary : Role::border));
      p.drawRoundedRect(QRectF(i * (w + gap_), 0, w, 3), 1.5, 1.5);
    }
  }

 private:
  int lit_;
  int gap_;
  Mode mode_;
};

}  // namespace

QWidget* PageView::build_step(const StepFrame& step) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("step"));
  content->setBackgroundRole(QPalette::Window);
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(px(2), px(2), px(2), px(2));
  auto* column_widget = new QWidget(content);
  column_widget->setObjectName(QStringLiteral("step-column"));
  column_widget->setMaximumWidth(px(40));
  centre->addStretch(1);
  centre->addWidget(column_widget, 100);
  centre->addStretch(1);
  auto* column = new QVBoxLayout(column_widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(1.5));

  if (step.progress > 0) {
    auto* bar = new ProgressSegments(step.progress, px(0.375), mode_, column_widget);
    bar->setObjectName(QStringLiteral("step-progress"));
    column->addWidget(bar);
  }
  if (step.app_icon) {
    auto* icon = new QLabel(column_widget);
    icon->setObjectName(QStringLiteral("app-icon"));
    icon->setPixmap(app_window_icon().pixmap(88, 88));
    column->addWidget(icon, 0, Qt::AlignHCenter);
  }
  column->addWidget(build_step_header(step, column_widget));
  for (const Section& section : page_.sections) {
    for (const Row& row : section.rows) column->addWidget(build_step_row(row, column_widget));
  }
  if (!step.buttons.empty()) {
    auto* line = new QWidget(column_widget);
    line->setObjectName(QStringLiteral("step-buttons"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    for (const Control& control : step.buttons) {
      QWidget* widget = build_control(control, line);
      // The lesser choices are drawn flat beside the one that goes on, as in a dialog.
      if (auto* button = qobject_cast<QPushButton*>(widget)) button->setFlat(control.style == Style::ghost);
      layout->addWidget(widget);
    }
    column->addWidget(line);
  }
  column->addStretch(1);
  return content;
}

QWidget* PageView::build_step_header(const StepFrame& step, QWidget* parent) {
  const QColor muted = qcolor(mode_, Role::muted_foreground);
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("step-header"));
  auto* lines = new QVBoxLayout(header);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(px(0.25));
  if (!step.eyebrow.empty()) {
    auto* eyebrow = text_label(step.eyebrow, px(0.75), 600, muted, header);
    eyebrow->setObjectName(QStringLiteral("step-eyebrow"));
    lines->addWidget(eyebrow);
  }
  // The welcome's title is larger, under the app's icon.
  const bool big = step.app_icon;
  auto* title =
      text_label(page_.title, px(big ? 1.875 : 1.5), big ? 700 : 600, qcolor(mode_, Role::foreground), header);
  title->setObjectName(QStringLiteral("step-title"));
  title->setWordWrap(true);
  auto* body = text_label(page_.description, px(big ? 1 : 0.875), 400, muted, header);
  body->setObjectName(QStringLiteral("step-body"));
  body->setWordWrap(true);
  // Centred lines across the column's whole width: a layout alignment would
  // give the labels their size hints and cut lines off.
  if (big) {
    title->setAlignment(Qt::AlignHCenter);
    body->setAlignment(Qt::AlignHCenter);
  }
  lines->addWidget(title);
  lines->addWidget(body);
  return header;
}

QWidget* PageView::build_step_row(const Row& row, QWidget* parent) {
  if (row.kind == RowKind::choice) return build_choice_row(row, parent);
  auto* line = new QWidget(parent);
  line->setObjectName(row.id.empty() ? QStringLiteral("row") : QString::fromStdString(row.id));
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(px(0.75));
  const QColor muted = qcolor(mode_, Role::muted_foreground);
  if (!row.icon.empty()) {
    auto* icon = new QLabel(line);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(themed_icon(row.icon, qcolor(mode_, row.tint), px(1.25)).pixmap(px(1.25), px(1.25)));
    layout->addWidget(icon, 0, Qt::AlignTop);
  }
  if (!row.title.empty() || !row.description.empty()) {
    auto* texts = new QWidget(line);
    texts->setObjectName(QStringLiteral("texts"));
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(0.125));
    const bool note = row.kind == RowKind::note;
    if (!row.title.empty()) {
      auto* title = text_label(row.title, px(note ? 0.875 : 1), note ? 400 : 600,
                               note ? muted : qcolor(mode_, Role::foreground), texts);
      title->setObjectName(note ? QStringLiteral("note") : QStringLiteral("title"));
      title->setWordWrap(true);
      column->addWidget(title);
    }
    if (!row.description.empty()) {
      auto* description = text_label(row.description, px(0.875), 400, muted, texts);
      description->setObjectName(QStringLiteral("description"));
      description->setWordWrap(true);
      column->addWidget(description);
    }
    layout->addWidget(texts, 1);
  }
  // A code alone stands in the column's middle.
  const bool only_qr = row.controls.size() == 1 && row.controls[0].kind == ControlKind::qr_code;
  if (only_qr) layout->addStretch(1);
  for (const Control& control : row.controls) {
    layout->addWidget(build_control(control, line), grows(control) ? 1 : 0,
                      only_qr ? Qt::AlignHCenter : Qt::Alignment());
  }
  if (only_qr) layout->addStretch(1);
  return line;
}

QWidget* PageView::build_choice_row(const Row& row, QWidget* parent) {
  auto* card = new ChoiceCard(row.id, row.icon, row.title, row.description, mode_, rem_, parent);
  card->on_click([this, id = row.id] { on_click_(id, ""); });
  return card;
}

}  // namespace quelt::app::qt

#include "app/qt/setup_view.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/qt/choice_card.h"
#include "app/qt/icons.h"
#include "app/qt/painters.h"
#include "app/qt/row_parts.h"
#include "app/qt/text_label.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {

namespace {

constexpr const char* kCardId = "setup-card-id";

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
      QColor c = qcolor(mode_, i < lit_ ? Role::primary : Role::border);
      p.setBrush(c);
      p.drawRoundedRect(QRectF(i * (w + gap_), 0, w, 3), 1.5, 1.5);
    }
  }

 private:
  int lit_;
  int gap_;
  Mode mode_;
};

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SetupView::SetupView(ClickHandler on_click, QWidget* parent) : QScrollArea(parent), on_click_(std::move(on_click)) {
  setObjectName(QStringLiteral("setup"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
}

bool SetupView::eventFilter(QObject* watched, QEvent* event) {
  // The card takes the press, so that the release comes back to it.
  if (event->type() == QEvent::MouseButtonPress && watched->property(kCardId).isValid()) {
    event->accept();
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease && watched->property(kCardId).isValid()) {
    auto* card = qobject_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (card != nullptr && mouse->button() == Qt::LeftButton && card->rect().contains(mouse->position().toPoint())) {
      const std::string id = card->property(kCardId).toString().toStdString();
      on_click_(id, "");
      return true;
    }
  }
  return QScrollArea::eventFilter(watched, event);
}

void SetupView::render(const SetupPage& page, Mode mode, float rem) {
  auto px = [rem](double r) { return static_cast<int>(std::lround(r * rem)); };
  auto* outer = new QWidget;
  outer->setObjectName(QStringLiteral("setup-step-") + QString::number(page.step));
  auto* centre = new QHBoxLayout(outer);
  centre->setContentsMargins(px(2), px(2), px(2), px(2));
  auto* column_widget = new QWidget(outer);
  column_widget->setMaximumWidth(px(40));
  centre->addStretch(1);
  centre->addWidget(column_widget, 100);
  centre->addStretch(1);
  auto* column = new QVBoxLayout(column_widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(1.5));
  const QColor muted = qcolor(mode, Role::muted_foreground);
  const QColor text = qcolor(mode, Role::foreground);
  const auto clicked = [this](std::string id) { return [this, id = std::move(id)] { on_click_(id, ""); }; };

  if (page.progress > 0) {
    auto* bar = new ProgressSegments(page.progress, px(0.375), mode, column_widget);
    bar->setObjectName(QStringLiteral("setup-progress"));
    column->addWidget(bar);
  }
  if (page.app_icon) {
    auto* icon = new QLabel(column_widget);
    icon->setObjectName(QStringLiteral("app-icon"));
    icon->setPixmap(app_window_icon().pixmap(88, 88));
    column->addWidget(icon, 0, Qt::AlignHCenter);
  }
  {
    auto* header = new QWidget(column_widget);
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(px(0.25));
    if (!page.eyebrow.empty()) {
      auto* eyebrow = text_label(page.eyebrow, px(0.75), 600, muted, header);
      eyebrow->setObjectName(QStringLiteral("setup-eyebrow"));
      lines->addWidget(eyebrow);
    }
    auto* title = text_label(page.title, px(page.app_icon ? 1.875 : 1.5), page.app_icon ? 700 : 600, text, header);
    title->setObjectName(QStringLiteral("setup-title"));
    title->setWordWrap(true);
    auto* body = text_label(page.body, px(page.app_icon ? 1 : 0.875), 400, muted, header);
    body->setObjectName(QStringLiteral("setup-body"));
    body->setWordWrap(true);
    // Centred lines across the column's whole width: a layout alignment
    // would give the labels their size hints and cut lines off.
    if (page.app_icon) {
      title->setAlignment(Qt::AlignHCenter);
      body->setAlignment(Qt::AlignHCenter);
    }
    lines->addWidget(title);
    lines->addWidget(body);
    column->addWidget(header);
  }
  for (const auto& c : page.cards) {
    auto* card = new ChoiceCard(c.id, c.icon, c.title, c.description, mode, rem, column_widget);
    card->setProperty(kCardId, qs(c.id));
    card->installEventFilter(this);
    column->addWidget(card);
  }
  // Controls: buttons by id, the QR code, monospace text, state lines.
  const auto add_control = [&](const auto& self, const Control& control, QBoxLayout* into, QWidget* parent) -> void {
    switch (control.kind) {
      case ControlKind::button: {
        auto* b = new QPushButton(qs(control.label), parent);
        b->setObjectName(qs(control.id));
        b->setEnabled(control.enabled);
        if (!control.icon.empty()) b->setIcon(themed_icon(control.icon, text, px(1)));
        if (control.style == Style::primary) b->setDefault(true);
        if (control.style == Style::ghost) b->setFlat(true);
        QObject::connect(b, &QPushButton::clicked, b, clicked(control.id));
        into->addWidget(b);
        return;
      }
      case ControlKind::qr_code: {
        auto* qr = new QrCodeWidget(parent);
        qr->setObjectName(qs(control.id));
        qr->set_code(control.state, control.side);
        into->addWidget(qr, 0, Qt::AlignHCenter);
        return;
      }
      case ControlKind::mono_text: {
        // A link has no spaces: broken anywhere, beside its Copy button.
        auto* mono = new WrapAnywhereLabel(parent);
        mono->setObjectName(QStringLiteral("setup-url"));
        mono->setTextFormat(Qt::PlainText);
        mono->setText(qs(control.label));
        mono->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        mono->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        into->addWidget(mono, 1);
        return;
      }
      case ControlKind::group:
        for (const auto& child : control.children) self(self, child, into, parent);
        return;
      default: {
        auto* label = text_label(control.label, px(0.875), 500, qcolor(mode, control.colour), parent);
        label->setObjectName(QStringLiteral("setup-state"));
        if (!control.icon.empty()) {
          auto* icon = new QLabel(parent);
          icon->setPixmap(themed_icon(control.icon, muted, px(1)).pixmap(px(1), px(1)));
          into->addWidget(icon);
        }
        into->addWidget(label);
        return;
      }
    }
  };
  for (const auto& row : page.rows) {
    auto* line = new QWidget(column_widget);
    if (!row.id.empty()) line->setObjectName(qs(row.id));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(0.75));
    if (!row.icon.empty()) {
      auto* icon = new QLabel(line);
      icon->setPixmap(themed_icon(row.icon, qcolor(mode, row.tint), px(1.25)).pixmap(px(1.25), px(1.25)));
      layout->addWidget(icon, 0, Qt::AlignTop);
    }
    if (!row.title.empty() || !row.description.empty()) {
      auto* texts = new QWidget(line);
      auto* v = new QVBoxLayout(texts);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(px(0.125));
      const bool note = row.kind == RowKind::note;
      if (!row.title.empty()) {
        auto* t = text_label(row.title, px(note ? 0.875 : 1), note ? 400 : 600, note ? muted : text, texts);
        t->setWordWrap(true);
        v->addWidget(t);
      }
      if (!row.description.empty()) {
        auto* d = text_label(row.description, px(0.875), 400, muted, texts);
        d->setWordWrap(true);
        v->addWidget(d);
      }
      layout->addWidget(texts, 1);
    }
    const bool only_qr = row.controls.size() == 1 && row.controls[0].kind == ControlKind::qr_code;
    if (only_qr) layout->addStretch(1);
    for (const auto& control : row.controls) add_control(add_control, control, layout, line);
    if (only_qr) layout->addStretch(1);
    column->addWidget(line);
  }
  if (!page.buttons.empty()) {
    auto* line = new QWidget(column_widget);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    for (const auto& control : page.buttons) add_control(add_control, control, layout, line);
    column->addWidget(line);
  }
  column->addStretch(1);
  // The old column goes with its widgets; the scroll place starts over.
  delete takeWidget();
  setWidget(outer);
}

}  // namespace quelt::app::qt

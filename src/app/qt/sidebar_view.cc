#include "app/qt/sidebar_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/qt/icons.h"
#include "app/qt/text_label.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A row the pointer lights and a click selects; its rounded fill painted
// (a style sheet per row costs more than the rest of the sidebar's draw).
class EntryRow final : public QFrame {
 public:
  EntryRow(std::function<void()> click, QColor lit, QColor hover, QWidget* parent)
      : QFrame(parent), click_(std::move(click)), lit_(lit), hover_(hover) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && click_) click_();
  }
  void paintEvent(QPaintEvent*) override {
    const QColor fill = property("quelt-highlighted").toBool() ? lit_ : underMouse() ? hover_ : QColor(Qt::transparent);
    if (fill.alpha() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QFrame::event(event);
  }

 private:
  std::function<void()> click_;
  QColor lit_, hover_;
};

QLabel* label_of(const std::string& text, int size, int weight, QColor colour, QWidget* parent) {
  auto* label = new TextLabel(qs(text), parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(size);
  set_drawn_weight(font, weight);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

QLabel* dot(QColor colour, QWidget* parent) {
  auto* d = new QLabel(parent);
  d->setObjectName(QStringLiteral("dot"));
  d->setFixedSize(7, 7);
  d->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(css(colour)));
  return d;
}

}  // namespace

SidebarView::SidebarView(SidebarActions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("sidebar"));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

int SidebarView::px(double rem) const { return static_cast<int>(std::lround(rem * rem_)); }

void SidebarView::set_look(Mode mode, float rem) {
  mode_ = mode;
  rem_ = rem;
}

QWidget* SidebarView::entry_row(const std::string& id, const std::string& icon, const std::string& label,
                                uint64_t badge, bool highlighted, std::function<void()> click) {
  auto* row = new EntryRow(std::move(click), qcolor(mode_, Role::secondary_active),
                           qcolor(mode_, Role::secondary_hover), body_);
  row->setObjectName(qs(id));
  row->setProperty("quelt-highlighted", highlighted);
  row->setFixedHeight(px(32.0 / 14));
  const QColor text = qcolor(mode_, Role::foreground);
  QColor quiet = text;
  quiet.setAlphaF(quiet.alphaF() * 0.82F);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(px(0.625), 0, px(0.625), 0);
  layout->setSpacing(px(0.625));
  auto* picture = new QLabel(row);
  picture->setObjectName(QStringLiteral("icon"));
  const int side = px(1.0);
  picture->setPixmap(
      themed_icon(icon, qcolor(mode_, highlighted ? Role::primary : Role::muted_foreground), side).pixmap(side, side));
  layout->addWidget(picture);
  auto* title = label_of(label, px(0.875), highlighted ? 500 : 400, highlighted ? text : quiet, row);
  title->setObjectName(QStringLiteral("title"));
  layout->addWidget(title, 1);
  if (badge > 0) {
    auto* pill = label_of(std::to_string(badge), px(0.75), 600, qcolor(mode_, Role::primary_foreground), row);
    pill->setObjectName(QStringLiteral("badge"));
    pill->setAlignment(Qt::AlignCenter);
    const int height = px(18.0 / 14);
    pill->setFixedHeight(height);
    pill->setMinimumWidth(height);
    pill->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px; padding: 0 %3px;")
                            .arg(css(mode_, Role::primary))
                            .arg(height / 2)
                            .arg(px(0.375)));
    layout->addWidget(pill);
  }
  return row;
}

void SidebarView::render(const SidebarModel& model) {
  auto now = std::make_tuple(model, mode_, rem_);
  if (drawn_ == now) return;
  drawn_ = std::move(now);
  // Nothing here takes typing: the whole body is made again. The old one
  // goes later, as a click inside it may be what asked for this render.
  if (body_ != nullptr) {
    layout()->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("sidebar-body"));
  layout()->addWidget(body_);
  setFixedWidth(px(15.4286));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, qcolor(mode_, Role::panel_tint));
  setPalette(palette);

  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(px(0.75), 44, px(0.75), px(0.75));
  column->setSpacing(px(0.25));
  const QColor muted = qcolor(mode_, Role::muted_foreground);

  auto* title_row = new QHBoxLayout;
  title_row->setContentsMargins(px(0.5), 0, px(0.5), px(1.0));
  title_row->setSpacing(px(0.625));
  auto* icon = new QLabel(body_);
  icon->setPixmap(app_window_icon().pixmap(28, 28));
  title_row->addWidget(icon);
  title_row->addWidget(label_of("Quelt", px(1.0), 600, qcolor(mode_, Role::foreground), body_), 1);
  column->addLayout(title_row);

  auto* state_row = new QHBoxLayout;
  state_row->setSpacing(px(0.375));
  state_row->addWidget(dot(qcolor(mode_, model.state_colour), body_));
  auto* word = label_of(model.state, px(0.75), 400, muted, body_);
  word->setObjectName(QStringLiteral("state-word"));
  state_row->addWidget(word, 1);
  column->addLayout(state_row);

  for (const auto& e : model.entries) {
    const uint8_t page = e.page;
    column->addWidget(entry_row(e.id, e.icon, e.label, e.badge, e.highlighted, [this, page] {
      if (actions_.page) actions_.page(page);
    }));
  }
  column->addStretch(1);

  if (!model.screens.empty()) {
    column->addSpacing(px(1.0));
    auto* heading = label_of("Open screens", px(0.75), 400, muted, body_);
    heading->setObjectName(QStringLiteral("screens-heading"));
    column->addWidget(heading);
    for (size_t i = 0; i < model.screens.size(); ++i) {
      const auto& s = model.screens[i];
      QWidget* row = entry_row(s.id, "monitor", s.name, 0, s.highlighted, [this, i] {
        if (actions_.screen) actions_.screen(i);
      });
      QLabel* link = dot(qcolor(mode_, s.live ? Role::success : Role::muted_foreground), row);
      link->setObjectName(QStringLiteral("link-dot"));
      link->setProperty("quelt-live", s.live);
      static_cast<QHBoxLayout*>(row->layout())->addWidget(link);
      column->addWidget(row);
    }
  }

  const UpdateBlock& u = model.update;
  if (!u.button_id.empty()) {
    auto* button = new QPushButton(qs(u.label), body_);
    button->setObjectName(qs(u.button_id));
    button->setIcon(themed_icon(u.icon, qcolor(mode_, Role::foreground), px(1.0)));
    button->setEnabled(!u.busy);
    button->setProperty("quelt-busy", u.busy);
    const bool update = u.installs;
    connect(button, &QPushButton::clicked, this, [this, update] {
      auto& act = update ? actions_.update : actions_.check_updates;
      if (act) act();
    });
    column->addWidget(button);
  }
  auto* line = label_of(u.line, px(0.75), 400, muted, body_);
  line->setObjectName(QStringLiteral("update-line"));
  column->addWidget(line);
  if (u.refusal) {
    auto* why = label_of(*u.refusal, px(0.75), 400, muted, body_);
    why->setObjectName(QStringLiteral("update-refusal"));
    why->setWordWrap(true);
    column->addWidget(why);
  }
}

}  // namespace quelt::app::qt

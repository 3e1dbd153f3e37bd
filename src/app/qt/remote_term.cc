#include "app/qt/remote_term.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/qt/remote_keys.h"
#include "app/qt/theme.h"
#include "app/remote/term_rows.h"
#include "app/remote/term_view.h"

namespace quelt::app::qt {

namespace {

constexpr int kPaneHeight = 300;

remote::TermHsla term_hsla(Hsla c) { return {c.h / 360.0f, c.s / 100.0f, c.l / 100.0f, c.a}; }

QColor qcolor_of(remote::TermHsla c) {
  return QColor::fromHslF(std::clamp(c.h, 0.0f, 1.0f), std::clamp(c.s, 0.0f, 1.0f), std::clamp(c.l, 0.0f, 1.0f),
                          std::clamp(c.a, 0.0f, 1.0f));
}

remote::TermKey key_of(const QKeyEvent& e) {
  remote::TermKey key;
  const Qt::KeyboardModifiers mods = e.modifiers();
  key.ctrl = mods.testFlag(Qt::ControlModifier);
  key.alt = mods.testFlag(Qt::AltModifier);
  key.shift = mods.testFlag(Qt::ShiftModifier) || e.key() == Qt::Key_Backtab;
  key.platform = key.ctrl && key.shift;
  key.name = remote_key_name(e.key());
  key.text = e.text().toStdString();
  return key;
}

// The app's binding for Ctrl with this key, as Ctrl+Shift reaches it here.
bool run_app_binding(QWidget& from, int key) {
  QWidget* window = from.window();
  if (window == nullptr) return false;
  const QKeySequence wanted(Qt::CTRL | static_cast<Qt::Key>(key));
  for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
    if (!shortcut->isEnabled() || shortcut->key() != wanted) continue;
    emit shortcut->activated();
    return true;
  }
  return false;
}

// The pane: its 1 px top border in the theme's border colour over the terminal.
class TermPane final : public QWidget {
 public:
  explicit TermPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("remote-term-pane"));
    setFixedHeight(kPaneHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), qcolor(widget_mode(*this), Role::border));
  }
};

}  // namespace

QFont RemoteTerm::font_for_grid() {
  QFont font(QString::fromLatin1(kMonoFamily));
  font.setPixelSize(13);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  // Unhinted advances keep the cell at the width the fit assumes.
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(false);
  return font;
}

RemoteTerm::RemoteTerm(std::weak_ptr<remote::TermView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)), font_(font_for_grid()), bold_(font_) {
  setObjectName(QStringLiteral("remote-term-screen"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled);
  bold_.setWeight(QFont::Bold);
}

bool RemoteTerm::event(QEvent* event) {
  // Asked before the app's shortcuts: the keys the shell takes never reach them.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!view_.expired() && remote::term_key_consumed(key_of(*key))) {
      key->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void RemoteTerm::keyPressEvent(QKeyEvent* event) {
  auto view = view_.lock();
  if (!view) return QWidget::keyPressEvent(event);
  if (view->key_down(key_of(*event))) {
    event->accept();
    update();
    return;
  }
  if (run_app_binding(*this, event->key())) {
    event->accept();
    return;
  }
  event->ignore();
}

void RemoteTerm::inputMethodEvent(QInputMethodEvent* event) {
  auto view = view_.lock();
  if (view && !event->commitString().isEmpty()) view->send_input(event->commitString().toStdString());
  event->accept();
}

QVariant RemoteTerm::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) return !view_.expired();
  if (query == Qt::ImCursorRectangle) return QRect(0, 0, 1, static_cast<int>(remote::kTermLineHeight));
  return QWidget::inputMethodQuery(query);
}

void RemoteTerm::mousePressEvent(QMouseEvent* event) {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  event->accept();
}

void RemoteTerm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Mode mode = widget_mode(*this);
  const QColor background = qcolor(mode, Role::background);
  p.fillRect(rect(), background);
  drawn_.clear();
  auto view = view_.lock();
  if (!view) return;
  // The grid follows the space the pane is given.
  view->fit_size(width(), height());
  const remote::TermHsla fg = term_hsla(theme_colour(mode, Role::foreground));
  const remote::TermHsla bg = term_hsla(theme_colour(mode, Role::background));
  const QFontMetricsF metrics(font_);
  const qreal baseline = (remote::kTermLineHeight - metrics.height()) / 2 + metrics.ascent();
  for (uint16_t r = 0; r < view->rows(); ++r) {
    const remote::TermRow row = remote::term_row_runs(*view, r, fg, bg);
    const qreal y = remote::kTermInsetY + r * remote::kTermLineHeight;
    // Each run starts on its own column, so the grid stays where the fit
    // put it whatever the font's advance rounds to.
    for (size_t i = 0; i < row.runs.size(); ++i) {
      const remote::TermRun& run = row.runs[i];
      const qreal x = remote::kTermInsetX + row.columns[i] * remote::kTermCellWidth;
      const qreal w = (row.columns[i + 1] - row.columns[i]) * remote::kTermCellWidth;
      const QString text = QString::fromUtf8(row.text.data() + run.begin, static_cast<qsizetype>(run.end - run.begin));
      if (run.background) p.fillRect(QRectF(x, y, w, remote::kTermLineHeight), qcolor_of(*run.background));
      p.setFont(run.bold ? bold_ : font_);
      p.setPen(qcolor_of(run.color));
      // Plain text: whatever the host wrote is never markup here.
      p.drawText(QPointF(x, y + baseline), text);
    }
    drawn_.push_back(QString::fromUtf8(row.text.data(), static_cast<qsizetype>(row.text.size())));
  }
  if (const auto& exit = view->exit()) {
    const QString status = QString::fromStdString(remote::term_exit_text(*exit));
    p.setFont(font_);
    p.setPen(qcolor(mode, Role::muted_foreground));
    p.drawText(QPointF(remote::kTermInsetX, remote::kTermInsetY + view->rows() * remote::kTermLineHeight + baseline),
               status);
    drawn_.push_back(status);
  }
}

void TermSlot::sync(const std::shared_ptr<remote::TermView>& view) {
  if (pane_ && (!view || shown_.lock() != view)) {
    delete pane_.data();
    shown_.reset();
  }
  if (view && !pane_) {
    auto* pane = new TermPane(column_->parentWidget());
    auto* inside = new QVBoxLayout(pane);
    inside->setContentsMargins(0, 1, 0, 0);
    term_ = new RemoteTerm(view, pane);
    inside->addWidget(term_);
    column_->addWidget(pane);
    pane_ = pane;
    shown_ = view;
    pane->show();
    term_->setFocus(Qt::OtherFocusReason);
  }
  if (term_) term_->update();
}

}  // namespace quelt::app::qt

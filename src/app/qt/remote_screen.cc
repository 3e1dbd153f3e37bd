#include "app/qt/remote_screen.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>

#include "app/qt/painters.h"
#include "app/qt/remote_keys.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"

namespace quelt::app::qt {

namespace {

remote::Button button_of(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return remote::Button::left;
    case Qt::MiddleButton: return remote::Button::middle;
    case Qt::RightButton: return remote::Button::right;
    case Qt::BackButton: return remote::Button::back;
    case Qt::ForwardButton: return remote::Button::forward;
    default: return remote::Button::other;
  }
}

std::vector<std::string> local_paths(const QMimeData* data) {
  std::vector<std::string> out;
  if (data == nullptr) return out;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) out.push_back(url.toLocalFile().toStdString());
  return out;
}

}  // namespace

RemoteScreen::RemoteScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("remote-screen"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAcceptDrops(true);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(1, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void RemoteScreen::paintEvent(QPaintEvent*) {
  // The bounds go to the view first: a new size asks the host for it.
  if (view_ != nullptr)
    view_->scaled_displays(remote::Bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())},
                           static_cast<float>(devicePixelRatioF()));
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (view_ == nullptr) return;
  const auto rects = view_->layout();
  paint_remote_content(painter, rects, *view_->viewer().shared(), frames_, patches_);
  paint_strokes(painter, rects);
  if (view_->drag_hover()) paint_drop(painter);
}

void RemoteScreen::paint_strokes(QPainter& painter, const std::vector<remote::DisplayRect>& rects) {
  const auto now = view_->now();
  for (const auto& entry : view_->strokes()) {
    const remote::Stroke& stroke = entry.second;
    auto r = std::find_if(rects.begin(), rects.end(), [&](const auto& d) { return d.slot == stroke.slot; });
    if (r == rects.end()) continue;  // its display isn't laid out
    const float fade = stroke_fade(now - stroke.last);
    if (fade <= 0) continue;
    const QColor colour = QColor::fromRgb(static_cast<QRgb>(stroke.rgb | 0xff000000u));
    InkStroke ink;
    float h = 0, sat = 0, l = 0, a = 1;
    colour.getHslF(&h, &sat, &l, &a);
    ink.h = std::max(h, 0.f);
    ink.s = sat;
    ink.l = l;
    ink.a = a;
    for (auto [u, v] : stroke.points) ink.points.emplace_back(r->x + u * r->w, r->y + v * r->h);
    ink_strokes_paint(painter, {ink}, fade);
  }
}

void RemoteScreen::paint_drop(QPainter& painter) {
  const bool dark = palette().window().color().lightness() < 128;
  const QColor primary = qcolor(dark ? Mode::dark : Mode::light, Role::primary);
  const qreal rem = font().pixelSize() > 0 ? font().pixelSize() : 14;
  const QRectF box = QRectF(rect()).adjusted(rem, rem, -rem, -rem);
  QColor fill = primary;
  fill.setAlphaF(primary.alphaF() * 0.12f);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(primary, 2));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 12, 12);
  painter.setPen(Qt::white);
  // Plain text: the computer's name comes from the host.
  painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("Drop to send to ") + QString::fromStdString(view_->computer_name()));
  painter.restore();
}

void RemoteScreen::resizeEvent(QResizeEvent*) { update(); }

void RemoteScreen::mousePressEvent(QMouseEvent* event) {
  if (view_ == nullptr) return;
  const QPointF p = event->position();
  view_->mouse_down(button_of(event->button()), static_cast<float>(p.x()), static_cast<float>(p.y()));
  event->accept();
}

void RemoteScreen::mouseReleaseEvent(QMouseEvent* event) {
  if (view_ == nullptr) return;
  const QPointF p = event->position();
  if (rect().contains(p.toPoint())) {
    view_->mouse_up(button_of(event->button()), static_cast<float>(p.x()), static_cast<float>(p.y()));
  } else {
    view_->mouse_up_outside(button_of(event->button()));
  }
  event->accept();
}

void RemoteScreen::mouseMoveEvent(QMouseEvent* event) {
  if (view_ == nullptr) return;
  const QPointF p = event->position();
  view_->mouse_moved(static_cast<float>(p.x()), static_cast<float>(p.y()), (event->buttons() & Qt::LeftButton) != 0);
}

void RemoteScreen::wheelEvent(QWheelEvent* event) {
  if (view_ == nullptr) return;
  const QPoint pixels = event->pixelDelta();
  if (!pixels.isNull()) {
    view_->wheel(remote::WheelDelta{static_cast<float>(pixels.x()), static_cast<float>(pixels.y()), false});
  } else {
    // Qt counts eighths of a degree, 120 to a line.
    const QPoint angle = event->angleDelta();
    view_->wheel(remote::WheelDelta{static_cast<float>(angle.x()) / 120, static_cast<float>(angle.y()) / 120, true});
  }
  event->accept();
}

void RemoteScreen::leaveEvent(QEvent*) {
  if (view_ != nullptr) view_->hover_ended();
}

namespace {

// Qt reports a modifier's own press before its flag is set: the key itself
// says which way it went.
remote::Modifiers modifiers_after(const QKeyEvent* event, bool pressed) {
  const auto mods = event->modifiers();
  remote::Modifiers m{(mods & Qt::ControlModifier) != 0, (mods & Qt::AltModifier) != 0, (mods & Qt::ShiftModifier) != 0,
                      (mods & Qt::MetaModifier) != 0};
  switch (event->key()) {
    case Qt::Key_Control: m.ctrl = pressed; break;
    case Qt::Key_Alt: m.alt = pressed; break;
    case Qt::Key_Shift: m.shift = pressed; break;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: m.meta = pressed; break;
    default: break;
  }
  return m;
}

}  // namespace

void RemoteScreen::keyReleaseEvent(QKeyEvent* event) {
  if (view_ == nullptr || event->isAutoRepeat()) return QWidget::keyReleaseEvent(event);
  view_->modifiers_changed(modifiers_after(event, false));
  QWidget::keyReleaseEvent(event);
}

void RemoteScreen::keyPressEvent(QKeyEvent* event) {
  if (view_ == nullptr) return QWidget::keyPressEvent(event);
  view_->modifiers_changed(modifiers_after(event, true));
  remote::KeyPress key;
  key.name = remote_key_name(event->key());
  key.text = event->text().toStdString();
  const auto mods = event->modifiers();
  key.ctrl = (mods & Qt::ControlModifier) != 0;
  key.alt = (mods & Qt::AltModifier) != 0;
  key.shift = (mods & Qt::ShiftModifier) != 0;
  key.meta = (mods & Qt::MetaModifier) != 0;
  switch (view_->key_down(key)) {
    case remote::KeyOutcome::text:
      view_->text_input(key.text);
      event->accept();
      return;
    case remote::KeyOutcome::sent:
    case remote::KeyOutcome::captured: event->accept(); return;
    case remote::KeyOutcome::propagate: QWidget::keyPressEvent(event); return;
  }
}

void RemoteScreen::inputMethodEvent(QInputMethodEvent* event) {
  // Committed text only: nothing while it is still being composed.
  if (view_ != nullptr && !event->commitString().isEmpty()) view_->text_input(event->commitString().toStdString());
  event->accept();
}

QVariant RemoteScreen::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) return true;
  return QWidget::inputMethodQuery(query);
}

void RemoteScreen::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (view_ != nullptr) view_->sync_key_hooks();
}

void RemoteScreen::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (view_ != nullptr) view_->sync_key_hooks();
}

void RemoteScreen::dragEnterEvent(QDragEnterEvent* event) {
  if (view_ == nullptr || local_paths(event->mimeData()).empty()) return;
  event->acceptProposedAction();
  view_->drag_files();
}

void RemoteScreen::dragMoveEvent(QDragMoveEvent* event) {
  if (view_ == nullptr || local_paths(event->mimeData()).empty()) return;
  event->acceptProposedAction();
  view_->drag_files();
}

void RemoteScreen::dropEvent(QDropEvent* event) {
  if (view_ == nullptr) return;
  const auto paths = local_paths(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  view_->drop_files(paths);
}

}  // namespace quelt::app::qt

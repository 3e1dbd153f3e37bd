#include "app/qt/remote_ask_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/qt/plain_widgets.h"
#include "app/qt/row_parts.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"

namespace quelt::app::qt {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct BoxShadow {
  qreal dy, blur, spread;
};
constexpr BoxShadow kShadows[] = {{10, 15, -3}, {4, 6, -4}};
constexpr qreal kShadowAlpha = 0.1;

// One pass of a box blur of half-width `r` over the alpha bytes, along rows
// (`step` 1) or columns (`step` the line length).
void box_pass(std::vector<float>& a, int w, int h, int r, bool rows) {
  if (r <= 0) return;
  std::vector<float> line(static_cast<size_t>(rows ? w : h));
  const int lines = rows ? h : w, n = rows ? w : h;
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> float& {
      return rows ? a[static_cast<size_t>(l) * w + i] : a[static_cast<size_t>(i) * w + l];
    };
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? at(i) : 0;
    for (int i = 0; i < n; ++i) {
      line[static_cast<size_t>(i)] = sum / static_cast<float>(2 * r + 1);
      const int out = i - r, in = i + r + 1;
      if (out >= 0) sum -= at(out);
      if (in < n) sum += at(in);
    }
    for (int i = 0; i < n; ++i) at(i) = line[static_cast<size_t>(i)];
  }
}

// A shadow of the body's rounded shape as CSS draws it: grown by `spread`,
// blurred with a deviation of half the blur (three box passes), black at
// 10 %; the image's top left relative to the body's.
std::pair<QPointF, QImage> shadow_image(QSizeF body, qreal radius, const BoxShadow& s) {
  const QSizeF shape(std::max<qreal>(body.width() + 2 * s.spread, 0), std::max<qreal>(body.height() + 2 * s.spread, 0));
  const int pad = static_cast<int>(std::ceil(s.blur));
  const int w = static_cast<int>(std::ceil(shape.width())) + 2 * pad;
  const int h = static_cast<int>(std::ceil(shape.height())) + 2 * pad;
  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 255));
    const qreal r = std::max<qreal>(radius + s.spread, 0);
    p.drawRoundedRect(QRectF(pad, pad, shape.width(), shape.height()), r, r);
  }
  std::vector<float> a(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a[static_cast<size_t>(y) * w + x] = mask.constScanLine(y)[x];
  const double sigma = s.blur / 2;
  const int half = static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
  for (int pass = 0; pass < 3; ++pass) {
    box_pass(a, w, h, half, true);
    box_pass(a, w, h, half, false);
  }
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int alpha = static_cast<int>(std::lround(a[static_cast<size_t>(y) * w + x] * kShadowAlpha));
      line[x] = qRgba(0, 0, 0, std::clamp(alpha, 0, 255));  // black: premultiplied is the same
    }
  }
  return {QPointF(-s.spread - pad, s.dy - s.spread - pad), out};
}

QPushButton* answer_button(const remote::AskButton& b, Mode mode, int rem, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(qs(b.id));
  button->setText(qs(b.label));  // a button's text is never markup
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);  // the screen keeps the keys
  if (b.primary) {
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: %3px %4px; }")
            .arg(css(mode, Role::primary_button), css(mode, Role::primary_button_foreground))
            .arg(static_cast<int>(std::lround(0.375 * rem)))
            .arg(static_cast<int>(std::lround(0.75 * rem))));
  }
  return button;
}

}  // namespace

ShadowedCard::ShadowedCard(Mode mode, int radius, QWidget* parent) : QWidget(parent), radius_(radius) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kRoom);
  auto* frame = new CardFrame(this);
  frame->set_colours(qcolor(mode, Role::border), qcolor(mode, Role::background), radius);
  outer->addWidget(frame);
  // A click on the card stays on it, not on the remote screen under it; the
  // clear shadow room around it still passes the pointer on.
  frame->setAttribute(Qt::WA_NoMousePropagation);
  body_ = frame;
}

void ShadowedCard::resizeEvent(QResizeEvent* event) {
  shadows_.clear();
  QWidget::resizeEvent(event);
}

void ShadowedCard::paintEvent(QPaintEvent*) {
  const QRectF body = QRectF(rect()).marginsRemoved(QMarginsF(kRoom));
  if (shadows_.empty() && !body.isEmpty())
    for (const BoxShadow& s : kShadows) shadows_.push_back(shadow_image(body.size(), radius_, s));
  QPainter painter(this);
  for (const auto& [at, image] : shadows_) painter.drawImage(body.topLeft() + at, image);
}

RemoteAskCards::RemoteAskCards(QWidget* screen, remote::RemoteView& view) : QWidget(screen), view_(view) {
  setObjectName(QStringLiteral("remote-asks"));
  hide();
}

void RemoteAskCards::refresh() {
  const bool dark = palette().window().color().lightness() < 128;
  const int rem = font().pixelSize() > 0 ? font().pixelSize() : 14;
  auto cards = remote::ask_cards(view_.agent_asks(), view_.is_owner());
  if (cards != shown_ || rem != shown_rem_ || dark != shown_dark_) {
    shown_ = std::move(cards);
    shown_rem_ = rem;
    shown_dark_ = dark;
    rebuild(dark ? Mode::dark : Mode::light, rem);
  }
  setVisible(!shown_.empty());
  if (shown_.empty()) return;
  // The bodies 0.75 rem from the screen's top left, 340/14 rem wide, 0.5 rem
  // apart; each card's shadow room around its body.
  const QMargins room = ShadowedCard::kRoom;
  const int width = static_cast<int>(std::lround(340.0 / 14 * rem)) + room.left() + room.right();
  const int gap = static_cast<int>(std::lround(0.5 * rem));
  int y = 0, bottom = 0;
  for (ShadowedCard* card : cards_) {
    const int h = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
    card->setGeometry(0, y, width, h);
    bottom = y + h;
    y += h - room.top() - room.bottom() + gap;
  }
  setFixedSize(width, bottom);
  move(static_cast<int>(std::lround(0.75 * rem)) - room.left(), static_cast<int>(std::lround(0.75 * rem)) - room.top());
  raise();
}

void RemoteAskCards::rebuild(Mode mode, int rem) {
  auto px = [rem](double r) { return static_cast<int>(std::lround(r * rem)); };
  for (ShadowedCard* old : cards_) {
    old->hide();
    old->setObjectName(QString());
    old->deleteLater();  // its button may be the one being clicked
  }
  cards_.clear();
  const int inner = px(340.0 / 14) - 2 * px(0.75) - 2;
  for (const auto& card : shown_) {
    auto* shadowed = new ShadowedCard(mode, 10, this);
    shadowed->setObjectName(QStringLiteral("ask-%1").arg(card.id));
    QWidget* body = shadowed->body();
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(px(0.75), px(0.75), px(0.75), px(0.75));
    stack->setSpacing(px(0.5));
    auto* title = text_label(card.title, px(0.75), 600, qcolor(mode, Role::foreground), body);
    title->setObjectName(QStringLiteral("ask-title"));
    auto* text = text_label(card.text, px(0.875), 400, qcolor(mode, Role::foreground), body);
    text->setObjectName(QStringLiteral("ask-text"));
    text->setWordWrap(true);
    stack->addWidget(title);
    stack->addWidget(text);
    // The buttons wrap onto further rows when they don't fit the card's width.
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (const auto& b : card.buttons) {
      QPushButton* button = answer_button(b, mode, rem, body);
      const int w = button->sizeHint().width();
      if (row == nullptr || used + px(0.25) + w > inner) {
        row = new QHBoxLayout;
        row->setSpacing(px(0.25));
        row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        stack->addLayout(row);
        used = 0;
      } else {
        used += px(0.25);
      }
      used += w;
      row->addWidget(button);
      const remote::AgentAnswer answer = b.answer;
      QObject::connect(button, &QPushButton::clicked, this, [this, answer] { view_.answer_agent(answer); });
    }
    shadowed->show();
    cards_.push_back(shadowed);
  }
}

}  // namespace quelt::app::qt

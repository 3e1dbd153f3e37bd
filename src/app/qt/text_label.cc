#include "app/qt/text_label.h"

#include <QBoxLayout>
#include <QHash>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/qt/text_sizes.h"

namespace quelt::app::qt {

namespace {

struct SizeKey {
  QString text;
  QFont font;
  int flags = 0;  // word wrap and alignment
  int margins = 0;
  int width = 0;  // -1 the size hint, -2 the minimum size hint
  QSize least;    // the minimum size set, which the sizes grow to
  int most = 0;   // the maximum width set, which a wrapped text's hint keeps to
  int frame = 0;
  bool operator==(const SizeKey& o) const {
    return std::tie(width, flags, margins, text, least, most, frame) ==
               std::tie(o.width, o.flags, o.margins, o.text, o.least, o.most, o.frame) &&
           font == o.font;
  }
};

size_t qHash(const SizeKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.text, key.font, key.flags, key.margins, key.width, key.least.width(), key.least.height(),
                    key.most, key.frame);
}

// Sizes by text, font, settings and width; plenty for every page's texts,
// emptied when full (a text size change makes all keys new).
constexpr qsizetype kSizesKept = 8192;

QHash<SizeKey, QSize>& sizes() {
  static QHash<SizeKey, QSize> kept;
  return kept;
}

template <class F>
QSize remembered(const SizeKey& key, F measure) {
  auto& kept = sizes();
  if (auto found = kept.constFind(key); found != kept.constEnd()) return *found;
  if (kept.size() >= kSizesKept) kept.clear();
  const QSize size = measure();
  kept.insert(key, size);
  return size;
}

}  // namespace

TextLabel::TextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
TextLabel::~TextLabel() = default;

// Null where the label's sizes depend on more than its plain text.
PlainTextSizes* TextLabel::text_sizes() const {
  if (!PlainTextSizes::covers(*this)) return nullptr;
  if (text_sizes_ == nullptr) {
    text_sizes_ = std::make_unique<PlainTextSizes>();
    // Kept while this turn's layout asks size after size; the glyphs go
    // after it (a long list's labels would hold kilobytes each), and no
    // shaping outlives the label or the fonts it was made with.
    QMetaObject::invokeMethod(
        const_cast<TextLabel*>(this), [this] { text_sizes_.reset(); }, Qt::QueuedConnection);
  }
  return text_sizes_.get();
}

bool TextLabel::plain() const { return textFormat() == Qt::PlainText && pixmap().isNull(); }

template <class F>
QSize TextLabel::measured(int width, F measure) const {
  const QMargins m = contentsMargins();
  SizeKey key{text(),
              font(),
              (wordWrap() ? 1 : 0) | static_cast<int>(alignment()) << 1,
              ((m.left() * 64 + m.top()) * 64 + m.right()) * 64 + m.bottom() + (margin() << 24) + (indent() << 16),
              width,
              minimumSize(),
              maximumWidth(),
              frameWidth()};
  return remembered(key, measure);
}

QSize TextLabel::sizeHint() const {
  if (!plain()) return QLabel::sizeHint();
  ensurePolished();  // a style sheet may set the font
  return measured(-1, [this] {
    auto* own = text_sizes();
    return own != nullptr ? own->for_width(*this, -1) : QLabel::sizeHint();
  });
}

QSize TextLabel::minimumSizeHint() const {
  if (!plain()) return QLabel::minimumSizeHint();
  ensurePolished();
  return measured(-2, [this] {
    auto* own = text_sizes();
    // The hint is remembered already, or worked out once for both.
    return own != nullptr ? own->minimum(*this, sizeHint()) : QLabel::minimumSizeHint();
  });
}

int TextLabel::heightForWidth(int width) const {
  if (!plain()) return QLabel::heightForWidth(width);
  return measured(width,
                  [this, width] {
                    auto* own = text_sizes();
                    return QSize(
                        0, own != nullptr ? own->for_width(*this, width).height() : QLabel::heightForWidth(width));
                  })
      .height();
}

void TextLabel::paintEvent(QPaintEvent* event) {
  const QRect room = contentsRect();
  if (!elided_ || wordWrap() || !plain() || fontMetrics().horizontalAdvance(text()) <= room.width()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(room, static_cast<int>(alignment()) | Qt::TextSingleLine, fitted_line(text(), room.width()));
}

QString TextLabel::fitted_line(const QString& text, int width) const {
  // A line of parts ("H.264 · 60 fps · 15 ms") loses whole parts from its
  // end, never half a word; one part alone too wide ends in "…".
  static const QString kDot = QStringLiteral(" \u00b7 ");
  static const QString kMore = kDot + QStringLiteral("\u2026");
  const QFontMetrics metrics = fontMetrics();
  if (metrics.horizontalAdvance(text) <= width) return text;
  QStringList parts = text.split(kDot);
  while (parts.size() > 1) {
    parts.removeLast();
    const QString kept = parts.join(kDot) + kMore;
    if (metrics.horizontalAdvance(kept) <= width) return kept;
  }
  return metrics.elidedText(text, Qt::ElideRight, width);
}

namespace {

// The lines of `text` broken anywhere at `width` px, each placed as
// `align` says; their height.
qreal lay_out(QTextLayout& layout, qreal width, Qt::Alignment align) {
  QTextOption option(align & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max<qreal>(width, 1));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

}  // namespace

int WrapAnywhereLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  QTextLayout layout(text(), font());
  return static_cast<int>(std::ceil(lay_out(layout, width - m.left() - m.right(), alignment()))) + m.top() + m.bottom();
}

QSize WrapAnywhereLabel::sizeHint() const {
  // As wide as the text on one line, at most 30 em: past that it breaks.
  const int one_line = fontMetrics().horizontalAdvance(text()) + 2;
  const int width =
      std::min(one_line, fontMetrics().averageCharWidth() * 60) + contentsMargins().left() + contentsMargins().right();
  return {width, heightForWidth(width)};
}

QSize WrapAnywhereLabel::minimumSizeHint() const {
  const int width = fontMetrics().averageCharWidth() * 8;
  return {width, fontMetrics().height()};
}

void WrapAnywhereLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect room = contentsRect();
  QTextLayout layout(text(), font());
  lay_out(layout, room.width(), alignment());
  layout.draw(&painter, room.topLeft());
}

void add_centred_text(QBoxLayout* column, QLabel* label, int max_width) {
  label->setWordWrap(true);
  label->setMaximumWidth(max_width);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  auto* line = new QHBoxLayout;
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  // The label's share dwarfs the stretches': it takes the width up to its
  // maximum, and the stretches split what is left, centring it.
  line->addStretch(1);
  line->addWidget(label, 1000);
  line->addStretch(1);
  column->addLayout(line);
}

}  // namespace quelt::app::qt

#include "app/qt/text_sizes.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace quelt::app::qt {

PlainTextSizes::PlainTextSizes() = default;
PlainTextSizes::~PlainTextSizes() = default;

bool PlainTextSizes::covers(const QLabel& label) {
  const QString text = label.text();
  return label.textFormat() == Qt::PlainText && label.pixmap().isNull() && !text.isEmpty() &&
         label.buddy() == nullptr &&
         !(label.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) &&
         !(label.alignment() & Qt::AlignJustify) && !text.isRightToLeft() && !text.contains(QChar(0x9c)) &&
         !text.contains(u'\t');
}

void PlainTextSizes::take(const QString& text, const QFont& font) {
  if (layout_ != nullptr && text == text_ && font == font_) return;
  text_ = text;
  font_ = font;
  unwrapped_ = {};
  laid_ = false;
  // As the toolkit's text measure reads a text: a line feed breaks the
  // line, a carriage return is a space.
  QString shown = text;
  for (QChar& c : shown) {
    if (c == u'\r') {
      c = u' ';
    } else if (c == u'\n') {
      c = QChar::LineSeparator;
    }
  }
  layout_ = std::make_unique<QTextLayout>(shown, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  layout_->setTextOption(option);
  // Kept, the shaped glyphs serve the next width: a new beginLayout() would
  // drop them, so later widths only clear the lines.
  layout_->setCacheEnabled(true);
}

QSize PlainTextSizes::bounds(int width, bool wrap) {
  if (!wrap && unwrapped_.isValid()) return unwrapped_;
  const qreal line_width = wrap ? qreal(std::max(0, width)) : qreal(0x01000000);
  if (laid_) {
    layout_->clearLayout();
  } else {
    layout_->beginLayout();
    laid_ = true;
  }
  const qreal leading = QFontMetricsF(font_).leading();
  qreal height = -leading, widest = 0;
  for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
    line.setLineWidth(line_width);
    height = std::ceil(height + leading);  // each line starts on a whole pixel
    line.setPosition(QPointF(0, height));
    height += line.ascent() + line.descent();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout_->endLayout();
  const QSize size(static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(height)));
  if (!wrap) unwrapped_ = size;
  return size;
}

QSize PlainTextSizes::for_width(const QLabel& label, int width) {
  take(label.text(), label.font());
  if (label.minimumWidth() > 0) width = std::max(width, label.minimumWidth());
  const QMargins m = label.contentsMargins();
  const QSize margins(m.left() + m.right(), m.top() + m.bottom());
  int hextra = 2 * label.margin(), vextra = hextra;
  const QFontMetrics metrics(font_);
  Qt::Alignment align = label.alignment();
  if (!(align & Qt::AlignHorizontal_Mask)) align |= Qt::AlignLeft;
  int indent = label.indent();
  if (indent < 0 && label.frameWidth() != 0) indent = metrics.horizontalAdvance(u'x') - label.margin() * 2;
  if (indent > 0) {
    if (align & (Qt::AlignLeft | Qt::AlignRight)) hextra += indent;
    if (align & (Qt::AlignTop | Qt::AlignBottom)) vextra += indent;
  }
  // A wrapped text's hint tries 80 average characters, then half and a
  // quarter of that while the text stays within four and two lines.
  const bool wrap = label.wordWrap(), trying = width < 0 && wrap;
  if (trying) {
    width = std::min(metrics.averageCharWidth() * 80, label.maximumSize().width());
  } else if (width < 0) {
    width = 2000;
  }
  width -= hextra + margins.width();
  QSize box = bounds(width, wrap);
  if (trying && box.height() < 4 * metrics.lineSpacing() && box.width() > width / 2) box = bounds(width / 2, wrap);
  if (trying && box.height() < 2 * metrics.lineSpacing() && box.width() > width / 4) box = bounds(width / 4, wrap);
  return (QSize(box.width() + hextra, box.height() + vextra) + margins).expandedTo(label.minimumSize());
}

QSize PlainTextSizes::minimum(const QLabel& label, QSize hint) {
  QSize least(for_width(label, 0).width(), for_width(label, QWIDGETSIZE_MAX).height());
  if (hint.height() < least.height()) least.setHeight(hint.height());
  return least;
}

}  // namespace quelt::app::qt

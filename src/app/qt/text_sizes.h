// The sizes QLabel gives a plain text, worked out from one shaping of the
// text for every width it is asked at. QLabel shapes the text anew for each
// width it tries (up to five for a wrapped label's two hints, and one more
// per width the layout offers), and shaping is most of that cost.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <memory>

class QLabel;
class QTextLayout;

namespace quelt::app::qt {

class PlainTextSizes {
 public:
  PlainTextSizes();
  ~PlainTextSizes();
  PlainTextSizes(const PlainTextSizes&) = delete;
  PlainTextSizes& operator=(const PlainTextSizes&) = delete;

  // Whether `label`'s sizes are its plain text's alone, as measured here:
  // not a picture, rich or selectable text, a shortcut, justified or
  // right-to-left text, a text with tabs or of several variants.
  static bool covers(const QLabel& label);

  // QLabel's sizeForWidth: -1 for its size hint's rule.
  QSize for_width(const QLabel& label, int width);
  // QLabel's minimumSizeHint, beside `hint`, its size hint (for_width(-1)).
  QSize minimum(const QLabel& label, QSize hint);

 private:
  // The size of QFontMetrics::boundingRect's rectangle for the text in a
  // box `width` px wide (whatever the width, unwrapped).
  QSize bounds(int width, bool wrap);
  void take(const QString& text, const QFont& font);

  QString text_;
  QFont font_;
  std::unique_ptr<QTextLayout> layout_;
  bool laid_ = false;
  QSize unwrapped_;  // empty until measured
};

}  // namespace quelt::app::qt

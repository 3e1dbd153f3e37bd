// A QLabel whose sizes are worked out once per text, font and width for the
// whole program: pages are drawn anew on every render with the same texts,
// and laying text out again is most of what a render costs.
#pragma once

#include <QLabel>

namespace quelt::app::qt {

class TextLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 private:
  bool plain() const;  // plain text: rich text and pictures depend on more
  template <class F>
  QSize measured(int width, F measure) const;
};

}  // namespace quelt::app::qt

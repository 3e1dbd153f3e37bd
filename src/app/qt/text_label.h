// A QLabel whose sizes are worked out once per text, font and width for the
// whole program: pages are drawn anew on every render with the same texts,
// and laying text out again is most of what a render costs.
#pragma once

#include <QLabel>
#include <memory>

class QBoxLayout;

namespace quelt::app::qt {

// Plain text broken anywhere to the width it gets, a link or a token that
// has no spaces: it never widens its row, nor is it cut at its edge.
class WrapAnywhereLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Adds a word-wrapped `label` centred in `column`, at most `max_width` px
// wide, at the height its lines take at the width it gets. Added with a
// horizontal alignment flag instead, a label gets its size hint's width and
// the height of another, and loses lines.
void add_centred_text(QBoxLayout* column, QLabel* label, int max_width = QWIDGETSIZE_MAX);

class PlainTextSizes;

class TextLabel final : public QLabel {
 public:
  explicit TextLabel(QWidget* parent = nullptr) : TextLabel({}, parent) {}
  explicit TextLabel(const QString& text, QWidget* parent = nullptr);
  ~TextLabel() override;
  TextLabel(const TextLabel&) = delete;
  TextLabel& operator=(const TextLabel&) = delete;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;
  // A single line that doesn't fit ends in "…" rather than being cut; the
  // text itself stays whole.
  void set_elided(bool elided) {
    elided_ = elided;
    update();
  }
  // The line as an elided label draws it in `width` px.
  QString fitted_line(const QString& text, int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool elided_ = false;
  bool plain() const;  // plain text: rich text and pictures depend on more
  // Sizes not remembered yet, from one shaping of the text.
  mutable std::unique_ptr<PlainTextSizes> text_sizes_;
  PlainTextSizes* text_sizes() const;
  template <class F>
  QSize measured(int width, F measure) const;
};

}  // namespace quelt::app::qt

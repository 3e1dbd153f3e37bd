// The chat column beside the remote screen, 20 rem wide (laid out again
// when the text size or the look changes): the "Chat"
// header, the lines ("remote-chat-lines": each a "chat-line" with its
// sender, "You" for own lines, over its bubble, own lines at the right),
// or the note while nobody has written, and the view's chat field. Every
// text is plain text.
#pragma once

#include <QWidget>
#include <cstddef>
#include <utility>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

class RemoteChatColumn final : public QWidget {
 public:
  // `input`: the view's chat field, laid out at the column's foot.
  RemoteChatColumn(QWidget* parent, remote::RemoteView& view, QLineEdit* input);
  // The lines not drawn yet are added; all again once the oldest went.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  remote::RemoteView& view_;
  QLineEdit* input_;
  QLabel* header_;
  QVBoxLayout* lines_;
  QLabel* note_;
  QVBoxLayout* foot_;
  size_t shown_ = 0;
  std::pair<float, int> styled_{0.0f, -1};  // the text size and look last laid out
};

}  // namespace quelt::app::qt

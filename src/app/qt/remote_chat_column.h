// The chat column beside the remote screen, 20 rem wide: the "Chat"
// header, the lines ("remote-chat-lines": each a "chat-line" with its
// sender, "You" for own lines, over its bubble, own lines at the right),
// or the note while nobody has written, and the view's chat field. Every
// text is plain text.
#pragma once

#include <QWidget>
#include <cstddef>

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
  QVBoxLayout* lines_;
  QLabel* note_;
  size_t shown_ = 0;
};

}  // namespace quelt::app::qt

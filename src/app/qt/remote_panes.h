// The side pane beside the remote screen: the chat ("remote-chat-lines"
// over the chat field) or the file browser (remote_files.h). Every text from
// the host is plain text.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

class RemoteFiles;

class RemotePanes final : public QWidget {
 public:
  // `chat` is the view's chat field; it is laid out in the chat pane.
  RemotePanes(QWidget* parent, remote::RemoteView& view, QLineEdit* chat);
  // Brings what is shown up to the view's state; rows are made anew only
  // when their content changed.
  void refresh();
  // The chat was opened: its field takes the keys.
  void focus_chat();

 private:
  void refresh_chat();

  remote::RemoteView& view_;
  QLineEdit* chat_;
  QWidget* chat_pane_;
  RemoteFiles* files_pane_;
  QVBoxLayout* chat_lines_;
  size_t chat_shown_ = 0;
};

}  // namespace quelt::app::qt

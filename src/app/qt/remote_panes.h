// The side pane beside the remote screen: the chat column (remote_chat_column.h)
// or the file browser (remote_files.h). Every text from the host is plain
// text.
#pragma once

#include <QWidget>

class QLineEdit;

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

class RemoteChatColumn;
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
  RemoteChatColumn* chat_pane_;
  RemoteFiles* files_pane_;
};

}  // namespace quelt::app::qt

// What the other computer reported, beside its screen: the toolbar's
// "remote-chat" (the unread count as its label), "remote-files",
// "remote-draw" and "remote-keys"; the chat ("remote-chat-lines" over the
// chat field), the file browser ("files-up", "files-refresh",
// "files-send", "files-list" with "file-{}" and "trash-{}" rows) and the
// transfer ("remote-transfer"). Every text from the host is plain text.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

class RemoteChat;

class RemotePanes final : public QWidget {
 public:
  // `chat` is the view's chat field; it is laid out in the chat pane.
  RemotePanes(QWidget* parent, remote::RemoteView& view, QLineEdit* chat);
  QWidget* toolbar() const { return toolbar_; }
  // Brings what is shown up to the view's state; rows are made anew only
  // when their content changed.
  void refresh();

 private:
  void refresh_chat();
  void refresh_files();

  remote::RemoteView& view_;
  QWidget* toolbar_;
  QPushButton *chat_button_, *files_button_, *draw_button_, *keys_button_;
  QLabel* transfer_;
  RemoteChat* chat_pane_;
  QWidget* files_pane_;
  QPushButton* files_up_;
  QLabel *files_title_, *files_error_;
  QVBoxLayout* files_rows_;
  std::string files_shown_;  // the entries drawn, as JSON text
};

}  // namespace quelt::app::qt

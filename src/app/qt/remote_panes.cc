#include "app/qt/remote_panes.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "app/qt/remote_chat_column.h"
#include "app/qt/remote_files.h"
#include "app/remote/remote_view.h"

namespace quelt::app::qt {

RemotePanes::RemotePanes(QWidget* parent, remote::RemoteView& view, QLineEdit* chat)
    : QWidget(parent), view_(view), chat_(chat) {
  setObjectName(QStringLiteral("remote-panes"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  chat_pane_ = new RemoteChatColumn(this, view_, chat);
  stack->addWidget(chat_pane_);
  files_pane_ = new RemoteFiles(this, view_);
  stack->addWidget(files_pane_);
  setFixedWidth(320);
  refresh();
}

void RemotePanes::focus_chat() { chat_->setFocus(); }

void RemotePanes::refresh() {
  const auto side = view_.side_panel();
  chat_pane_->setVisible(side == remote::SidePanel::chat);
  files_pane_->setVisible(side == remote::SidePanel::files);
  setVisible(side != remote::SidePanel::none);
  refresh_chat();
  if (side == remote::SidePanel::files) {
    files_pane_->refresh();
    setFixedWidth(files_pane_->width());  // 320/14 rem
  }
}

void RemotePanes::refresh_chat() {
  chat_pane_->refresh();
  // The chat column is 20 rem wide.
  if (view_.side_panel() != remote::SidePanel::files)
    setFixedWidth(view_.side_panel() == remote::SidePanel::chat ? chat_pane_->minimumWidth() : 320);
}

}  // namespace quelt::app::qt

#include "app/qt/remote_panes.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/qt/remote_files.h"
#include "app/remote/remote_view.h"

namespace quelt::app::qt {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // the host's words are never markup
  label->setWordWrap(true);
  return label;
}

QVBoxLayout* scrolled_column(QWidget* pane, QVBoxLayout* outer, const char* id) {
  auto* scroll = new QScrollArea(pane);
  scroll->setObjectName(QString::fromLatin1(id));
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget(scroll);
  auto* column = new QVBoxLayout(inner);
  column->addStretch(1);
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);
  return column;
}

void clear_rows(QVBoxLayout* column) {
  while (column->count() > 1) {  // the stretch stays last
    QLayoutItem* item = column->takeAt(0);
    delete item->widget();
    delete item;
  }
}

}  // namespace

RemotePanes::RemotePanes(QWidget* parent, remote::RemoteView& view, QLineEdit* chat)
    : QWidget(parent), view_(view), chat_(chat) {
  setObjectName(QStringLiteral("remote-panes"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  chat_pane_ = new QWidget(this);
  auto* chat_column = new QVBoxLayout(chat_pane_);
  chat_lines_ = scrolled_column(chat_pane_, chat_column, "remote-chat-lines");
  chat->setParent(chat_pane_);
  chat_column->addWidget(chat);
  chat->show();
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
    setFixedWidth(files_pane_->width());
  } else {
    setFixedWidth(320);
  }
}

void RemotePanes::refresh_chat() {
  const auto& log = view_.chat_log();
  if (log.size() < chat_shown_ || (log.size() == remote::kChatLogLimit && chat_shown_ == log.size())) {
    clear_rows(chat_lines_);  // the oldest went: draw the kept ones again
    chat_shown_ = 0;
  }
  for (; chat_shown_ < log.size(); ++chat_shown_) {
    const auto& line = log[chat_shown_];
    auto* label = plain_label(qs(line.mine ? "You" : line.from) + QStringLiteral(": ") + qs(line.text), this);
    label->setObjectName(QStringLiteral("chat-line"));
    chat_lines_->insertWidget(chat_lines_->count() - 1, label);
  }
}

}  // namespace quelt::app::qt

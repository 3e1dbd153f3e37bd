#include "app/qt/remote_panes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstdio>

#include "app/qt/remote_chat.h"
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

QPushButton* button(const char* id, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(id));
  return b;
}

std::string size_text(uint64_t n) {
  char out[32];
  if (n < 1000) return std::to_string(n) + " B";
  if (n < 1000000)
    std::snprintf(out, sizeof out, "%.0f KB", static_cast<double>(n) / 1000);
  else if (n < 1000000000)
    std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(n) / 1000000);
  else
    std::snprintf(out, sizeof out, "%.1f GB", static_cast<double>(n) / 1000000000);
  return out;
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

RemotePanes::RemotePanes(QWidget* parent, remote::RemoteView& view, QLineEdit* chat) : QWidget(parent), view_(view) {
  setObjectName(QStringLiteral("remote-panes"));
  toolbar_ = new QWidget(parent);
  toolbar_->setObjectName(QStringLiteral("remote-toolbar"));
  auto* bar = new QHBoxLayout(toolbar_);
  bar->setContentsMargins(4, 2, 4, 2);
  chat_button_ = button("remote-chat", QStringLiteral("Chat"), toolbar_);
  files_button_ = button("remote-files", QStringLiteral("Files"), toolbar_);
  draw_button_ = button("remote-draw", QStringLiteral("Draw"), toolbar_);
  keys_button_ = button("remote-keys", QStringLiteral("Keys"), toolbar_);
  transfer_ = plain_label(QString(), toolbar_);
  transfer_->setObjectName(QStringLiteral("remote-transfer"));
  for (QWidget* w : {static_cast<QWidget*>(chat_button_), static_cast<QWidget*>(files_button_),
                     static_cast<QWidget*>(draw_button_), static_cast<QWidget*>(keys_button_)})
    bar->addWidget(w);
  bar->addWidget(transfer_, 1);
  connect(chat_button_, &QPushButton::clicked, this, [this, chat] {
    view_.toggle_chat();
    if (view_.chat_visible()) chat->setFocus();
  });
  connect(files_button_, &QPushButton::clicked, this, [this] { view_.toggle_files(); });
  connect(draw_button_, &QPushButton::clicked, this, [this] { view_.toggle_draw(); });
  connect(keys_button_, &QPushButton::clicked, this, [this] { view_.toggle_keys(); });

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  chat_pane_ = new RemoteChat(this, view_, chat);
  stack->addWidget(chat_pane_);

  files_pane_ = new QWidget(this);
  auto* files_column = new QVBoxLayout(files_pane_);
  auto* header = new QHBoxLayout;
  files_up_ = button("files-up", QStringLiteral("Up"), files_pane_);
  files_title_ = plain_label(QString(), files_pane_);
  files_title_->setObjectName(QStringLiteral("files-title"));
  auto* again = button("files-refresh", QStringLiteral("Refresh"), files_pane_);
  auto* send = button("files-send", QStringLiteral("Send files"), files_pane_);
  header->addWidget(files_up_);
  header->addWidget(files_title_, 1);
  header->addWidget(again);
  header->addWidget(send);
  files_column->addLayout(header);
  files_error_ = plain_label(QString(), files_pane_);
  files_error_->setObjectName(QStringLiteral("files-error"));
  files_column->addWidget(files_error_);
  files_rows_ = scrolled_column(files_pane_, files_column, "files-list");
  stack->addWidget(files_pane_);
  connect(files_up_, &QPushButton::clicked, this, [this] { view_.files_up(); });
  connect(again, &QPushButton::clicked, this, [this] { view_.files_refresh(); });
  connect(send, &QPushButton::clicked, this, [this] { view_.files_send(); });
  setFixedWidth(320);
  refresh();
}

void RemotePanes::refresh() {
  const uint64_t unread = view_.unread();
  chat_button_->setText(unread > 0 ? QString::number(unread) : QStringLiteral("Chat"));
  draw_button_->setCheckable(true);
  draw_button_->setChecked(view_.pen_mode());
  if (const auto& t = view_.transfer()) {
    QString text = qs(t->name) + QStringLiteral(" ") + QString::number(t->done);
    if (t->total) text += QStringLiteral(" / ") + QString::number(*t->total);
    transfer_->setText(text);
  } else {
    transfer_->clear();
  }
  const auto side = view_.side_panel();
  chat_pane_->setVisible(side == remote::SidePanel::chat);
  files_pane_->setVisible(side == remote::SidePanel::files);
  setVisible(side != remote::SidePanel::none);
  refresh_chat();
  refresh_files();
}

void RemotePanes::refresh_chat() {
  chat_pane_->refresh();
  // The chat column is 20 rem wide, the file browser 320 px.
  setFixedWidth(view_.side_panel() == remote::SidePanel::chat ? chat_pane_->minimumWidth() : 320);
}

void RemotePanes::refresh_files() {
  const std::string& path = view_.files_path();
  files_up_->setEnabled(!path.empty());
  files_title_->setText(path.empty() ? QStringLiteral("Home") : QStringLiteral("~/") + qs(path));
  const auto& error = view_.files_error();
  files_error_->setVisible(error.has_value());
  files_error_->setText(error ? qs(*error) : QString());
  const std::string shown = path + "\n" + view_.files_entries().dump();
  if (shown == files_shown_) return;
  files_shown_ = shown;
  clear_rows(files_rows_);
  int i = 0;
  for (const auto& entry : view_.files_entries()) {
    const std::string name = entry.is_object() && entry.contains("name") && entry["name"].is_string()
                                 ? entry["name"].get<std::string>()
                                 : "";
    const bool folder = entry.is_object() && entry.value("dir", false) == true;
    uint64_t size = 0;
    if (entry.is_object() && entry.contains("size") && entry["size"].is_number_unsigned())
      size = entry["size"].get<uint64_t>();
    const std::string entry_path = path.empty() ? name : path + "/" + name;
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* open = new QPushButton(row);
    open->setObjectName(QStringLiteral("file-%1").arg(i));
    open->setText(qs(name));  // a button's text is never markup
    open->setFlat(true);
    auto* size_label = plain_label(folder ? QString() : qs(size_text(size)), row);
    auto* trash = button("", QStringLiteral("Trash"), row);
    trash->setObjectName(QStringLiteral("trash-%1").arg(i));
    line->addWidget(open, 1);
    line->addWidget(size_label);
    line->addWidget(trash);
    connect(open, &QPushButton::clicked, this, [this, entry_path, folder] {
      view_.files_open_entry({entry_path, folder});
    });
    connect(trash, &QPushButton::clicked, this, [this, entry_path] { view_.trash_prompt(entry_path); });
    files_rows_->insertWidget(files_rows_->count() - 1, row);
    ++i;
  }
}

}  // namespace quelt::app::qt

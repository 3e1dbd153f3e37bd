#include "app/qt/remote_files.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/qt/icons.h"
#include "app/qt/row_parts.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"
#include "app/remote/toolbar.h"

namespace quelt::app::qt {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QPushButton* icon_button(const char* id, const char* tooltip, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(id));
  b->setToolTip(QString::fromUtf8(tooltip));
  b->setFlat(true);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

void clear_rows(QVBoxLayout* column) {
  while (column->count() > 1) {  // the stretch stays last
    QLayoutItem* item = column->takeAt(0);
    delete item->widget();
    delete item;
  }
}

}  // namespace

RemoteFiles::RemoteFiles(QWidget* parent, remote::RemoteView& view) : QWidget(parent), view_(view) {
  setObjectName(QStringLiteral("remote-files-pane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 0, 0, 0);  // the left border
  column->setSpacing(0);
  header_ = new QWidget(this);
  auto* header = new QHBoxLayout(header_);
  up_ = icon_button("files-up", "", header_);
  title_ = text_label("", 12, 500, QColor(), header_);
  title_->setObjectName(QStringLiteral("files-title"));
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  refresh_ = icon_button("files-refresh", "Refresh", header_);
  send_ = icon_button("files-send", "Send files", header_);
  send_folder_ = icon_button("files-send-folder", "Send a folder", header_);
  header->addWidget(up_);
  header->addWidget(title_, 1);
  header->addWidget(refresh_);
  header->addWidget(send_);
  header->addWidget(send_folder_);
  column->addWidget(header_);
  error_ = text_label("", 10, 400, QColor(), this);
  error_->setObjectName(QStringLiteral("files-error"));
  error_->setWordWrap(true);
  column->addWidget(error_);
  empty_ = text_label("", 10, 400, QColor(), this);
  empty_->setObjectName(QStringLiteral("files-empty"));
  empty_->setWordWrap(true);
  empty_->hide();
  column->addWidget(empty_);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("files-list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  rows_ = new QVBoxLayout(inner);
  rows_->setSpacing(0);
  rows_->addStretch(1);
  scroll->setWidget(inner);
  column->addWidget(scroll, 1);
  connect(up_, &QPushButton::clicked, this, [this] { view_.files_up(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { view_.files_refresh(); });
  connect(send_, &QPushButton::clicked, this, [this] { view_.files_send(remote::PickKind::files); });
  connect(send_folder_, &QPushButton::clicked, this, [this] { view_.files_send(remote::PickKind::folder); });
  refresh();
}

void RemoteFiles::refresh() {
  const float rem = app_rem();
  const Mode mode = widget_mode(*this);
  const QColor ink = qcolor(mode, Role::foreground), muted = qcolor(mode, Role::muted_foreground);
  const int icon_px = rem_px(rem, 16.0 / 14);
  const bool restyle = std::pair(rem, static_cast<int>(mode)) != styled_;
  if (restyle) {
    styled_ = {rem, static_cast<int>(mode)};
    setFixedWidth(rem_px(rem, 320.0 / 14));
    header_->setFixedHeight(rem_px(rem, 36.0 / 14));
    header_->layout()->setContentsMargins(rem_px(rem, 0.5), 0, rem_px(rem, 0.5), 0);
    header_->layout()->setSpacing(rem_px(rem, 0.25));
    up_->setIcon(themed_icon("chevron-left", ink, icon_px));
    refresh_->setIcon(themed_icon("refresh-cw", ink, icon_px));
    send_->setIcon(themed_icon("plus", ink, icon_px));
    send_folder_->setIcon(themed_icon("folder", ink, icon_px));
    set_text_look(title_, rem_px(rem, 0.875), 500, ink);
    set_text_look(error_, rem_px(rem, 0.75), 400, qcolor(mode, Role::danger));
    error_->setContentsMargins(rem_px(rem, 0.75), 0, rem_px(rem, 0.75), 0);
    set_text_look(empty_, rem_px(rem, 0.8125), 400, muted);
    empty_->setContentsMargins(rem_px(rem, 0.75), rem_px(rem, 0.75), rem_px(rem, 0.75), 0);
    rows_->setContentsMargins(rem_px(rem, 0.25), 0, rem_px(rem, 0.25), 0);
    shown_.reset();
  }
  const std::string& path = view_.files_path();
  up_->setEnabled(!path.empty());
  title_->setText(qs(remote::files_title(path)));
  const auto& error = view_.files_error();
  error_->setVisible(error.has_value());
  error_->setText(error ? qs(*error) : QString());
  Shown now{path, view_.files_entries(), view_.files_waiting()};
  if (shown_ == now) return;
  shown_ = std::move(now);
  const bool none = view_.files_entries().empty() && !error;
  empty_->setVisible(none);
  empty_->setText(!none                   ? QString()
                  : view_.files_waiting() ? QStringLiteral("Listing the folder\u2026")
                                          : QStringLiteral("Nothing in this folder yet."));
  clear_rows(rows_);
  int i = 0;
  for (const remote::FileRow& entry : remote::file_rows(path, view_.files_entries())) {
    auto* row = new QWidget(this);
    row->setFixedHeight(rem_px(rem, 2));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(rem_px(rem, 0.5), 0, rem_px(rem, 0.5), 0);
    line->setSpacing(rem_px(rem, 0.5));
    auto* open = new QPushButton(row);
    open->setObjectName(QStringLiteral("file-%1").arg(i));
    // Never markup, and an "&" in a name is a character, not a shortcut.
    open->setText(qs(entry.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    open->setAccessibleName(qs(entry.name));
    open->setIcon(themed_icon(entry.folder ? "folder" : "file-text", ink, icon_px));
    open->setFlat(true);
    open->setFocusPolicy(Qt::NoFocus);
    open->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
    open->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont name_font = open->font();
    name_font.setPixelSize(rem_px(rem, 0.875));
    open->setFont(name_font);
    auto* size = text_label(entry.size, rem_px(rem, 0.75), 400, muted, row);
    auto* trash = icon_button("", "", row);
    trash->setObjectName(QStringLiteral("trash-%1").arg(i));
    trash->setIcon(themed_icon("trash", ink, icon_px));
    line->addWidget(open, 1);
    line->addWidget(size);
    line->addWidget(trash);
    connect(open, &QPushButton::clicked, this, [this, p = entry.path, folder = entry.folder] {
      view_.files_open_entry({p, folder});
    });
    connect(trash, &QPushButton::clicked, this, [this, p = entry.path] { view_.trash_prompt(p); });
    rows_->insertWidget(rows_->count() - 1, row);
    ++i;
  }
}

void RemoteFiles::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Mode mode = widget_mode(*this);
  painter.fillRect(rect(), qcolor(mode, Role::background));
  painter.fillRect(QRect(0, 0, 1, height()), qcolor(mode, Role::border));
}

}  // namespace quelt::app::qt

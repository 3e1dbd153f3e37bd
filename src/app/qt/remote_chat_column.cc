#include "app/qt/remote_chat_column.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/qt/row_parts.h"
#include "app/qt/theme.h"
#include "app/remote/chat_column.h"
#include "app/remote/remote_view.h"

namespace quelt::app::qt {

namespace {

// A line's text on its rounded fill.
class Bubble final : public QLabel {
 public:
  Bubble(const QString& text, QColor fill, QWidget* parent) : QLabel(text, parent), fill_(fill) {
    setTextFormat(Qt::PlainText);  // other people's words are never markup
    setWordWrap(true);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill_);
      painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QLabel::paintEvent(event);
  }

 private:
  QColor fill_;
};

QWidget* chat_line(const remote::ChatRow& row, Mode mode, float rem, QWidget* parent) {
  auto px = [rem](double r) { return rem_px(rem, r); };
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("chat-line"));
  auto* column = new QVBoxLayout(line);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* from = text_label(row.label, px(0.75), 400, qcolor(mode, Role::muted_foreground), line);
  from->setObjectName(QStringLiteral("chat-from"));
  QColor fill = qcolor(mode, row.mine ? Role::primary : Role::secondary);
  if (row.mine) fill.setAlphaF(fill.alphaF() * 0.18f);
  auto* bubble = new Bubble(QString::fromStdString(row.text), fill, line);
  bubble->setObjectName(QStringLiteral("chat-text"));
  QFont font = bubble->font();
  font.setPixelSize(px(0.875));
  bubble->setFont(font);
  QPalette palette = bubble->palette();
  palette.setColor(QPalette::WindowText, qcolor(mode, Role::foreground));
  bubble->setPalette(palette);
  bubble->setContentsMargins(px(0.5), px(0.25), px(0.5), px(0.25));
  // Own lines at the right edge; the others as the column lays them.
  const Qt::Alignment side = row.mine ? Qt::AlignRight : Qt::Alignment();
  column->addWidget(from, 0, side);
  column->addWidget(bubble, 0, side);
  return line;
}

}  // namespace

RemoteChatColumn::RemoteChatColumn(QWidget* parent, remote::RemoteView& view, QLineEdit* input)
    : QWidget(parent), view_(view), input_(input) {
  setObjectName(QStringLiteral("remote-chat-column"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 0, 0, 0);  // the left border
  outer->setSpacing(0);
  header_ = text_label("Chat", 12, 500, QColor(), this);
  header_->setObjectName(QStringLiteral("remote-chat-title"));
  header_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  outer->addWidget(header_);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("remote-chat-lines"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  inner->setAutoFillBackground(false);
  lines_ = new QVBoxLayout(inner);
  note_ = text_label(std::string(remote::kChatEmptyNote), 12, 400, QColor(), inner);
  note_->setObjectName(QStringLiteral("remote-chat-note"));
  note_->setWordWrap(true);
  lines_->addWidget(note_);
  lines_->addStretch(1);
  scroll->setWidget(inner);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll, 1);

  auto* foot = new QWidget(this);
  foot_ = new QVBoxLayout(foot);
  input->setParent(foot);
  foot_->addWidget(input);
  input->show();
  outer->addWidget(foot);
  refresh();
}

void RemoteChatColumn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Mode mode = widget_mode(*this);
  painter.fillRect(rect(), qcolor(mode, Role::background));
  painter.fillRect(QRect(0, 0, 1, height()), qcolor(mode, Role::border));
}

void RemoteChatColumn::refresh() {
  const float rem = app_rem();
  const Mode mode = widget_mode(*this);
  // Laid out again at a new text size or look: the lines too.
  const bool restyle = std::pair(rem, static_cast<int>(mode)) != styled_;
  if (restyle) {
    styled_ = {rem, static_cast<int>(mode)};
    setFixedWidth(rem_px(rem, 20));
    set_text_look(header_, rem_px(rem, 0.875), 500, qcolor(mode, Role::foreground));
    header_->setFixedHeight(rem_px(rem, 36.0 / 14));
    header_->setContentsMargins(rem_px(rem, 0.75), 0, rem_px(rem, 0.75), 0);
    lines_->setContentsMargins(rem_px(rem, 0.75), 0, rem_px(rem, 0.75), 0);
    lines_->setSpacing(rem_px(rem, 0.5));
    set_text_look(note_, rem_px(rem, 0.75), 400, qcolor(mode, Role::muted_foreground));
    const int edge = rem_px(rem, 0.5);
    foot_->setContentsMargins(edge, edge, edge, edge);
    // Written at the lines' own size, so that its hint fits the column.
    QFont typed = input_->font();
    typed.setPixelSize(rem_px(rem, 0.875));
    input_->setFont(typed);
  }
  const auto rows = remote::chat_rows(view_.chat_log());
  // The note and the stretch stay first and last.
  if (restyle || rows.size() < shown_ || (rows.size() == remote::kChatLogLimit && shown_ == rows.size())) {
    while (lines_->count() > 2) {  // the oldest went, or the look changed: draw the kept ones again
      QLayoutItem* item = lines_->takeAt(1);
      delete item->widget();
      delete item;
    }
    shown_ = 0;
  }
  for (; shown_ < rows.size(); ++shown_)
    lines_->insertWidget(lines_->count() - 1, chat_line(rows[shown_], mode, rem, lines_->parentWidget()));
  note_->setVisible(rows.empty());
}

}  // namespace quelt::app::qt

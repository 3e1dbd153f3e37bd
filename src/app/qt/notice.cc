#include "app/qt/notice.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/qt/theme.h"

namespace quelt::app::qt {

QLabel* make_notice_label(QWidget* area) {
  auto* label = new QLabel(area);
  label->setObjectName(QStringLiteral("notice"));
  label->setWordWrap(true);
  auto* action = new QPushButton(label);
  action->setObjectName(QStringLiteral("notice-action"));
  action->hide();
  label->hide();
  return label;
}

void show_notice_label(QLabel* label, QWidget* area, Mode mode, const Notice& notice) {
  const auto [name, role] = [&]() -> std::pair<const char*, Role> {
    switch (notice.kind) {
      case Notice::Kind::error: return {"error", Role::danger};
      case Notice::Kind::note: return {"note", Role::foreground};
      case Notice::Kind::success: break;
    }
    return {"success", Role::success};
  }();
  label->setProperty("quelt-notice", name);
  label->setText(QString::fromStdString(notice.text));
  // The button sits inside the label's right padding.
  auto* action = label->findChild<QPushButton*>(QStringLiteral("notice-action"));
  const bool acts = action != nullptr && !notice.action.empty() && notice.act;
  int room = 0;
  if (action != nullptr) {
    QObject::disconnect(action, &QPushButton::clicked, nullptr, nullptr);
    action->setVisible(acts);
  }
  if (acts) {
    action->setText(QString::fromStdString(notice.action));
    action->setStyleSheet(QStringLiteral("padding: 2px 10px;"));
    action->adjustSize();
    room = action->width() + 12;
    QObject::connect(action, &QPushButton::clicked, label, [label, act = notice.act] {
      label->hide();
      (*act)();
    });
  }
  // A note keeps the text's own colour, edged in the warning one.
  const Role edge = notice.kind == Notice::Kind::note ? Role::warning : Role::border;
  label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; "
                                      "padding: 8px %4px 8px 12px; }")
                           .arg(css(mode, Role::background), css(mode, role), css(mode, edge))
                           .arg(12 + room));
  // As wide as its text on one line (padding and border included), up to
  // 360 px; only a longer text wraps: a word-wrapped label left to size
  // itself breaks even two words.
  label->setMinimumSize(0, 0);
  label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  label->setWordWrap(false);
  label->ensurePolished();
  const QSize line = label->sizeHint();
  const int widest = 360 + room;
  if (line.width() <= widest) {
    label->setFixedSize(line);
  } else {
    label->setWordWrap(true);
    label->setFixedWidth(widest);
    label->setFixedHeight(label->heightForWidth(widest));
  }
  if (acts) action->move(label->width() - action->width() - 10, (label->height() - action->height()) / 2);
  label->move(area->width() - label->width() - 16, area->height() - label->height() - 16);
  label->raise();
  label->show();
  // Long enough to reach for its button.
  QTimer::singleShot(acts ? 12000 : 4000, label, [label, text = label->text()] {
    if (label->text() == text) label->hide();
  });
}

}  // namespace quelt::app::qt

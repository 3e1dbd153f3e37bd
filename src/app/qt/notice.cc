#include "app/qt/notice.h"

#include <QLabel>
#include <QTimer>

#include "app/qt/theme.h"

namespace quelt::app::qt {

QLabel* make_notice_label(QWidget* area) {
  auto* label = new QLabel(area);
  label->setObjectName(QStringLiteral("notice"));
  label->setWordWrap(true);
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
  // A note keeps the text's own colour, edged in the warning one.
  const Role edge = notice.kind == Notice::Kind::note ? Role::warning : Role::border;
  label->setStyleSheet(
      QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 8px 12px;")
          .arg(css(mode, Role::background), css(mode, role), css(mode, edge)));
  // As wide as its text on one line (padding and border included), up to
  // 360 px; only a longer text wraps: a word-wrapped label left to size
  // itself breaks even two words.
  label->setMinimumSize(0, 0);
  label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  label->setWordWrap(false);
  label->ensurePolished();
  const QSize line = label->sizeHint();
  if (line.width() <= 360) {
    label->setFixedSize(line);
  } else {
    label->setWordWrap(true);
    label->setFixedWidth(360);
    label->setFixedHeight(label->heightForWidth(360));
  }
  label->move(area->width() - label->width() - 16, area->height() - label->height() - 16);
  label->raise();
  label->show();
  QTimer::singleShot(4000, label, [label, text = label->text()] {
    if (label->text() == text) label->hide();
  });
}

}  // namespace quelt::app::qt

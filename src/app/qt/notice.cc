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
  const bool error = notice.kind == Notice::Kind::error;
  label->setProperty("quelt-notice", error ? "error" : "success");
  label->setText(QString::fromStdString(notice.text));
  label->setStyleSheet(
      QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 8px 12px;")
          .arg(css(mode, Role::background), css(mode, error ? Role::danger : Role::success), css(mode, Role::border)));
  label->setMaximumWidth(360);
  label->adjustSize();
  label->move(area->width() - label->width() - 16, area->height() - label->height() - 16);
  label->raise();
  label->show();
  QTimer::singleShot(4000, label, [label, text = label->text()] {
    if (label->text() == text) label->hide();
  });
}

}  // namespace quelt::app::qt

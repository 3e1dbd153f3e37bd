#include "app/qt/confirm_prompt.h"

#include <QMessageBox>
#include <QPushButton>

namespace quelt::app::qt {

void confirm_dialog(QWidget* window, const ConfirmText& text, std::shared_ptr<PendingConfirm> pending) {
  auto* box = new QMessageBox(window);
  box->setObjectName(QStringLiteral("confirm-prompt"));
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Quelt"));
  box->setText(QString::fromStdString(text.title));
  box->setInformativeText(QString::fromStdString(text.body));
  box->setTextFormat(Qt::PlainText);
  QPushButton* confirm = box->addButton(QString::fromStdString(text.button), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // A click is the only answer: a prompt deleted with its window clicks nothing.
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [confirm, pending](QAbstractButton* clicked) { pending->answer(clicked == confirm ? 0 : 1); });
  box->open();
}

}  // namespace quelt::app::qt

#include "app/qt/folder_picker.h"

#include <QFileDialog>
#include <memory>
#include <utility>

namespace quelt::app {

void folder_picker_open(QWidget* parent, std::function<void(const std::vector<std::string>&)> done) {
  auto* dialog = new QFileDialog(parent, QStringLiteral("Recordings folder"));
  dialog->setObjectName(QStringLiteral("recordings-picker"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  auto answer = std::make_shared<std::function<void(const std::vector<std::string>&)>>(std::move(done));
  auto once = [answer](const std::vector<std::string>& chosen) {
    if (*answer) std::exchange(*answer, nullptr)(chosen);
  };
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [once](const QStringList& files) {
    std::vector<std::string> chosen;
    for (const QString& f : files) chosen.push_back(f.toStdString());
    once(chosen);
  });
  QObject::connect(dialog, &QDialog::rejected, dialog, [once] { once({}); });
  dialog->open();
}

}  // namespace quelt::app

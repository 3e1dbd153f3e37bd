// The recordings folder's picker offscreen: a folder chosen is handed on,
// a cancel hands on none, and either answers once.
#include "app/qt/folder_picker.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <filesystem>

#include "app/qt/test_app.h"
#include "testing/temp_dir.h"

namespace quelt::app::qt {
namespace {

QFileDialog* open_picker(QWidget& window) {
  QApplication::processEvents();
  for (auto* dialog : window.findChildren<QFileDialog*>(QStringLiteral("recordings-picker"))) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

TEST(FolderPicker, AFolderChosenOrNone) {
  offscreen_app();
  testing::TempDir dir;
  const auto folder = dir.path() / "videos";
  std::filesystem::create_directories(folder);
  struct Case {
    const char* name;
    bool accept;
  };
  for (const Case c : {Case{"chosen", true}, Case{"cancelled", false}}) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.show();
    std::vector<std::vector<std::string>> answers;
    folder_picker_open(&window, [&](const std::vector<std::string>& chosen) { answers.push_back(chosen); });
    QPointer<QFileDialog> dialog = open_picker(window);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(answers.empty()) << "nothing before the answer";
    if (c.accept) {
      // Opened into the folder with nothing selected: the folder itself.
      dialog->setDirectory(QString::fromStdString(folder.string()));
      // As the dialog's own button does: its accept checks the selection.
      QMetaObject::invokeMethod(dialog, "accept");
    } else {
      dialog->reject();
    }
    QApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    if (c.accept) {
      ASSERT_EQ(answers[0].size(), 1u);
      EXPECT_EQ(std::filesystem::path(answers[0][0]), folder);
    } else {
      EXPECT_TRUE(answers[0].empty());
    }
    if (dialog) dialog->close();
    QApplication::processEvents();
    EXPECT_EQ(answers.size(), 1u) << "one answer";
  }
}

}  // namespace
}  // namespace quelt::app::qt

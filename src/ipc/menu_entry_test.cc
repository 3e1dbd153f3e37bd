#include "ipc/menu_entry.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/version.h"
#include "ipc/launcher.h"
#include "paths/paths.h"
#include "testing/desktop_entry.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace quelt::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::desktop_exec_split;
using testing::desktop_value;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MenuEntryText, ExecAndPathGiveBackEveryFolderAsWritten) {
  const char* const folders[] = {
      "/opt/quelt/bin",      "/home/ann/my programs/bin",   "/tmp/q\"uo`te$HOME\\back%u slash/bin",
      "/tmp/two\nlines/bin", "/tmp/ leading and tab\there",
  };
  for (const std::string folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path launcher = fs::path(folder) / "queltw";
    const fs::path program = fs::path(folder) / "quelt-host";
    const fs::path icon = fs::path(folder) / "icons" / "quelt.png";
    const std::string text = menu_entry_text(launcher, program, icon);
    // One line per key: no folder name starts a line of its own.
    EXPECT_EQ(text.find("\nlines"), std::string::npos);
    EXPECT_EQ(desktop_exec_split(*desktop_value(text, "Desktop Entry", "Exec")),
              (std::vector<std::string>{launcher.string(), "app"}));
    EXPECT_EQ(desktop_exec_split(*desktop_value(text, "Desktop Action uninstall", "Exec")),
              (std::vector<std::string>{program.string(), "uninstall", "--everything"}));
    EXPECT_EQ(desktop_value(text, "Desktop Entry", "Path"), folder);
    EXPECT_EQ(desktop_value(text, "Desktop Entry", "Icon"), icon.string());
    EXPECT_EQ(desktop_value(text, "Desktop Entry", "Comment"), "Quelt: your computer, in any browser");
    EXPECT_EQ(desktop_value(text, "Desktop Entry", "X-Quelt-Version"), std::string(kVersion));
    EXPECT_EQ(desktop_value(text, "Desktop Action uninstall", "Name"), "Uninstall Quelt");
  }
}

// A user of their own: data folder in a temporary folder, and no
// machine-wide install unless the test makes one.
class MenuEntry : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir.path() / "data";

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    launcher_machine_file_override(dir.path() / "install-dir");
  }
  void TearDown() override { launcher_machine_file_override(std::nullopt); }

  // A machine-wide install whose supervisor is `body`.
  fs::path machine_install(const std::string& body) {
    const fs::path bin = dir.path() / "machine" / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "queltw") << "#!/bin/sh\n" << body;
    fs::permissions(bin / "queltw", fs::perms::owner_all);
    std::ofstream(dir.path() / "install-dir") << (dir.path() / "machine").string() << "\n";
    return bin / "queltw";
  }
  bool data_empty() const {
    return !fs::exists(data) ||
           fs::recursive_directory_iterator(data) == fs::end(fs::recursive_directory_iterator(data));
  }
};

TEST_F(MenuEntry, WithoutTheSupervisorBesideItNothingIsWritten) {
  auto made = shortcut_create_start_menu();
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.message().ends_with("/queltw is missing; reinstall Quelt")) << made.message();
  EXPECT_TRUE(data_empty());
}

TEST_F(MenuEntry, AMachineWideInstallOnlyRemovesTheUsersLeftOver) {
  machine_install("exit 0\n");
  fs::create_directories(menu_entry_user_path().parent_path());
  std::ofstream(menu_entry_user_path()) << "[Desktop Entry]\n";
  auto made = shortcut_create_start_menu();
  ASSERT_TRUE(made) << made.message();
  EXPECT_EQ(*made, "/usr/share/applications/quelt.desktop");
  EXPECT_FALSE(fs::exists(menu_entry_user_path()));
  EXPECT_FALSE(fs::exists(menu_icon_user_path()));
  EXPECT_TRUE(installed_apps_entry_write(dir.path() / "machine" / "bin" / "queltw"));
  EXPECT_FALSE(fs::exists(menu_entry_user_path()));
}

TEST_F(MenuEntry, AFailedWriteNamesTheStepAndTheNextRunDoesItAll) {
  // A file where the folder should be.
  fs::create_directories(data);
  std::ofstream(data / "applications") << "";
  auto entry = installed_apps_entry_write("/opt/quelt/bin/queltw");
  ASSERT_FALSE(entry);
  EXPECT_TRUE(entry.message().starts_with("add Quelt to Installed apps: ")) << entry.message();
  fs::remove(data / "applications");
  ASSERT_TRUE(installed_apps_entry_write("/opt/quelt/bin/queltw"));
  EXPECT_EQ(desktop_exec_split(*desktop_value(read_all(menu_entry_user_path()), "Desktop Entry", "Exec")),
            (std::vector<std::string>{"/opt/quelt/bin/queltw", "app"}));
  menu_entry_remove();
  EXPECT_FALSE(fs::exists(menu_entry_user_path()));
}

TEST_F(MenuEntry, TheTrayStartsTheSupervisorWithAppAndDoesNotWait) {
  const fs::path args = dir.path() / "args";
  const fs::path pid = dir.path() / "pid";
  machine_install("echo \"$*\" > '" + args.string() + ".tmp'\nmv '" + args.string() + ".tmp' '" + args.string() +
                  "'\necho $$ > '" + pid.string() + "'\nexec sleep 30\n");
  testing::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  app_open_from_tray();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  for (int i = 0; i < 500 && !fs::exists(args); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_all(args), "app\n");
  // Still running after the call came back: it was not waited for.
  pid_t child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::ifstream(pid) >> child;
    if (child == 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(::kill(child, 0), 0);
  ::kill(child, SIGKILL);
  EXPECT_EQ(log.text().find("open the app"), std::string::npos);
}

TEST_F(MenuEntry, TheTrayWithoutASupervisorWarnsOnce) {
  testing::LogCapture log;
  app_open_from_tray();
  const std::string text = log.text();
  const auto at = text.find("warning open the app: ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("queltw is missing; reinstall Quelt", at), std::string::npos) << text;
  EXPECT_EQ(text.find("open the app", text.find("open the app") + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace quelt::ipc

// `quelt-host app --install` as a new user meets it: the program and its
// supervisor in a prefix of their own (one with a space in its name), a
// home and data folder of the test's own, and the desktop's own checker.
#include <gtest/gtest.h>

#include <fstream>

#include "installed_host.h"
#include "platform/process.h"
#include "run_program.h"
#include "testing/desktop_entry.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::desktop_exec_split;
using testing::desktop_value;
using testing::slurp;

class AppInstall : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path data = dir.path() / "data";
  fs::path entry = data / "applications" / "quelt.desktop";
  fs::path icon = data / "icons" / "hicolor" / "512x512" / "apps" / "quelt.png";

  // The host (and the supervisor, unless told) hard-linked into `prefix`/bin.
  bool install(const fs::path& prefix, bool supervisor = true) {
    fs::create_directories(prefix / "bin");
    std::error_code ec;
    if (testing::place_host_program(prefix / "bin" / "quelt-host")) return false;
    if (supervisor) fs::create_hard_link(testing::build_program("supervisor/queltw"), prefix / "bin" / "queltw", ec);
    return !ec;
  }
  ProcessOutput run(const fs::path& prefix, const fs::path& machine_dir) {
    return testing::run_installed(prefix / "bin" / "quelt-host", {"app", "--install"},
                                  {{"HOME", home.string()},
                                   {"XDG_DATA_HOME", data.string()},
                                   {"XDG_CONFIG_HOME", (dir.path() / "xdg").string()},
                                   {"QUELT_CONFIG_DIR", (dir.path() / "config").string()},
                                   {"QUELT_MACHINE_DIR", machine_dir.string()}});
  }
  bool nothing_in(const fs::path& p) const {
    std::error_code ec;
    return !fs::exists(p) || fs::recursive_directory_iterator(p, ec) == fs::recursive_directory_iterator();
  }
};

TEST_F(AppInstall, ThePerUserEntryOpensTheAppAndOffersTheUninstall) {
  for (const std::string name : {"prefix", "my programs"}) {
    SCOPED_TRACE(name);
    const fs::path prefix = dir.path() / name;
    if (!install(prefix)) GTEST_SKIP() << "the build and the temporary folder are on different file systems";
    auto out = run(prefix, dir.path() / "etc");
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, entry.string() + "\n");

    auto check = testing::run_installed("/usr/bin/desktop-file-validate", {entry.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    const std::string png = slurp(icon);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 12), std::string("IHDR\0\0\x02\0\0\0\x02\0", 12));  // 512 x 512

    const std::string text = slurp(entry);
    EXPECT_EQ(desktop_exec_split(*desktop_value(text, "Desktop Entry", "Exec")),
              (std::vector<std::string>{(prefix / "bin" / "queltw").string(), "app"}));
    EXPECT_EQ(desktop_exec_split(*desktop_value(text, "Desktop Action uninstall", "Exec")),
              (std::vector<std::string>{(prefix / "bin" / "quelt-host").string(), "uninstall", "--everything"}));
    EXPECT_EQ(desktop_value(text, "Desktop Entry", "Path"), (prefix / "bin").string());
    EXPECT_EQ(desktop_value(text, "Desktop Entry", "Icon"), icon.string());
    EXPECT_EQ(desktop_value(text, "Desktop Entry", "Comment"), "Quelt: your computer, in any browser");
  }
}

TEST_F(AppInstall, WithoutTheSupervisorItFailsAndWritesNothing) {
  const fs::path prefix = dir.path() / "prefix";
  if (!install(prefix, false)) GTEST_SKIP() << "the build and the temporary folder are on different file systems";
  auto out = run(prefix, dir.path() / "etc");
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.err.find((prefix / "bin" / "queltw").string() + " is missing; reinstall Quelt"), std::string::npos)
      << out.err;
  EXPECT_TRUE(nothing_in(data));
}

TEST_F(AppInstall, AMachineWideInstallRemovesTheLeftOverAndWritesNothingElse) {
  const fs::path prefix = dir.path() / "prefix";
  const fs::path machine = dir.path() / "opt" / "quelt";
  if (!install(prefix) || !install(machine))
    GTEST_SKIP() << "the build and the temporary folder are on different file systems";
  fs::create_directories(dir.path() / "etc");
  std::ofstream(dir.path() / "etc" / "install-dir") << machine.string() << "\n";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Quelt\nExec=old\n";

  auto out = run(prefix, dir.path() / "etc");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "/usr/share/applications/quelt.desktop\n");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(nothing_in(data / "icons"));
  EXPECT_TRUE(nothing_in(dir.path() / "xdg"));
}

// A host of this install serving another configuration folder is stopped
// by the full uninstall, not left serving from the removed program; the
// install's files go and the other program in its bin/ stays.
TEST_F(AppInstall, TheFullUninstallStopsEveryHostOfThisInstall) {
  const fs::path prefix = dir.path() / "prefix";
  if (!install(prefix)) GTEST_SKIP() << "the build and the temporary folder are on different file systems";
  std::ofstream(prefix / "bin" / "other-program") << "theirs";
  const fs::path other = dir.path() / "other-config";
  const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(),
                                        "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string(),
                                        "QUELT_MACHINE_DIR=" + (dir.path() / "etc").string(), "QUELT_NO_MENUBAR=1"};
  std::vector<std::string> host_env = env;
  host_env.push_back("QUELT_CONFIG_DIR=" + other.string());
  testing::Child host(
      {"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(testing::free_port()), "--wt-port",
       std::to_string(testing::free_port(SOCK_DGRAM)), "--log-dir", (dir.path() / "logs").string()},
      host_env, prefix / "bin" / "quelt-host");
  ASSERT_TRUE(host.wait_for([&] { return fs::exists(other / "status.json"); }, std::chrono::seconds(60))) << host.err();

  std::vector<std::pair<std::string, std::optional<std::string>>> run_env;
  for (const std::string& e : env) run_env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
  run_env.emplace_back("QUELT_CONFIG_DIR", (dir.path() / "config").string());
  auto out = testing::run_installed(prefix / "bin" / "quelt-host", {"uninstall", "--everything"}, run_env);
  EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_NE(host.wait(std::chrono::seconds(30)), -1) << "still serving: " << out.err;
  EXPECT_FALSE(fs::exists(prefix / "bin" / "quelt-host"));
  EXPECT_FALSE(fs::exists(prefix / "lib" / "quelt"));
  EXPECT_TRUE(fs::exists(prefix / "bin" / "other-program"));
  EXPECT_NE(out.out.find("Quelt is removed."), std::string::npos) << out.out << out.err;
}

}  // namespace
}  // namespace quelt

// The programs the app starts, as fake programs that record their
// arguments: xdg-open, the installed host, queltw and tailscale.
#include "app/host_actions_launch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of fake programs first on PATH; each records its arguments in
// `<name>.calls` beside it.
class FakePrograms {
 public:
  FakePrograms() : path_("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"), home_("HOME", dir_.path().string()) {
    fs::create_directories(dir_ / "bin");
  }
  fs::path bin() const { return dir_ / "bin"; }
  const fs::path& root() const { return dir_.path(); }
  // `body` runs after the arguments are recorded.
  fs::path add(const fs::path& where, const std::string& body = "") const {
    fs::create_directories(where.parent_path());
    std::ofstream(where) << "#!/bin/sh\necho \"$@\" >> \"" << calls_file(where).string() << "\"\n" << body << "\n";
    ::chmod(where.c_str(), 0755);
    return where;
  }
  static fs::path calls_file(const fs::path& program) { return program.string() + ".calls"; }
  static std::string calls(const fs::path& program) {
    auto r = read_file(calls_file(program));
    return r.bytes ? *r.bytes : std::string();
  }
  // The calls once there are some, waiting generously.
  static std::string wait_calls(const fs::path& program) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (calls(program).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return calls(program);
  }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv path_, home_;
};

TEST(ShellOpen, HandsTheTextToXdgOpenAsOneArgument) {
  FakePrograms fakes;
  const fs::path opener = fakes.add(fakes.bin() / "xdg-open");
  shell_open("https://example.net/a b?c=$(touch x)");
  EXPECT_EQ(FakePrograms::wait_calls(opener), "https://example.net/a b?c=$(touch x)\n");
  EXPECT_FALSE(fs::exists(fakes.root() / "x"));
}

TEST(ShellOpen, SettingsPagesOfAnotherSystemDoNothing) {
  FakePrograms fakes;
  const fs::path opener = fakes.add(fakes.bin() / "xdg-open");
  shell_open("ms-settings:privacy");
  shell_open("ms-settings:easeofaccess");
  shell_open("/tmp");  // the marker that the two before it were skipped, not slow
  EXPECT_EQ(FakePrograms::wait_calls(opener), "/tmp\n");
}

TEST(AppUpdate, TheSecondWordOfTheInstalledVersion) {
  FakePrograms fakes;
  const fs::path installed = fakes.root() / ".local" / "bin" / "quelt-host";
  EXPECT_EQ(installed_exe_path(), running_program_path().value());
  fakes.add(installed, "echo 'quelt-host 0.22.0'");
  EXPECT_EQ(installed_exe_path(), installed);

  int runs = 0;
  const UpdateRunner fine = [&]() -> Result<void> {
    ++runs;
    return {};
  };
  auto version = app_update_run(fine);
  ASSERT_TRUE(version) << version.message();
  EXPECT_EQ(*version, "0.22.0");
  EXPECT_EQ(FakePrograms::calls(installed), "--version\n");
  EXPECT_EQ(runs, 1);

  fakes.add(installed, "echo quelt-host");
  auto one_word = app_update_run(fine);
  ASSERT_FALSE(one_word);
  EXPECT_EQ(one_word.message(), "the update didn't finish; see update.log in Quelt's logs");

  // A failed install ends the action before the program is asked.
  fs::remove(FakePrograms::calls_file(installed));
  auto failed = app_update_run([]() -> Result<void> { return make_error("the installer failed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "the installer failed");
  EXPECT_EQ(FakePrograms::calls(installed), "");
}

TEST(GetHelp, TheSupervisorBesideTheProgramElseTheProgramItself) {
  FakePrograms fakes;
  const fs::path program = fakes.add(fakes.root() / "opt" / "quelt-host");
  const fs::path supervisor = fakes.add(fakes.root() / "opt" / "queltw");
  auto r = get_help_launch_from(program);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(FakePrograms::wait_calls(supervisor), "support\n");
  EXPECT_EQ(FakePrograms::calls(program), "");

  fs::remove(supervisor);
  ASSERT_TRUE(get_help_launch_from(program));
  EXPECT_EQ(FakePrograms::wait_calls(program), "support\n");

  auto missing = get_help_launch_from(fakes.root() / "gone" / "quelt-host");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message().rfind("couldn't open Get Help: ", 0), 0u) << missing.message();
  auto lost = get_help_launch_from(Result<fs::path>(make_error("no /proc")));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.message(), "can't find Quelt: no /proc");
}

TEST(Relaunch, TheSupervisorOpensTheAppASecondLater) {
  FakePrograms fakes;
  const fs::path program = fakes.add(fakes.root() / "opt" / "quelt-host");
  const fs::path supervisor = fakes.add(fakes.root() / "opt" / "queltw");
  const auto started = std::chrono::steady_clock::now();
  app_relaunch_later_from(program);
  EXPECT_EQ(FakePrograms::wait_calls(supervisor), "app\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(FakePrograms::calls(program), "");
  // Nothing to find: nothing happens, and nothing fails.
  app_relaunch_later_from(Result<fs::path>(make_error("no /proc")));
}

TEST(TailscaleSignIn, OpensTheAddressItPrintsAndNamesTheOperatorFix) {
  FakePrograms fakes;
  const fs::path opener = fakes.add(fakes.bin() / "xdg-open");
  const fs::path answer = fakes.root() / "tailscale-answer";
  fakes.add(fakes.bin() / "tailscale",
            "cat \"" + answer.string() + "\" >&2; exit $(cat \"" + answer.string() + ".code\")");

  std::ofstream(answer) << "\nTo authenticate, visit:\n\n\thttps://login.example.net/a/1f2e3d\n\n";
  std::ofstream(answer.string() + ".code") << "0";
  auto opened = tailscale_launch_app();
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_EQ(*opened, "");
  EXPECT_EQ(FakePrograms::calls(fakes.bin() / "tailscale"), "up\n");
  EXPECT_EQ(FakePrograms::wait_calls(opener), "https://login.example.net/a/1f2e3d\n");

  std::ofstream(answer) << "Access denied: prefs write access denied\n\n"
                           "Use 'sudo tailscale up' or 'sudo tailscale set --operator=$USER' to allow.\n";
  std::ofstream(answer.string() + ".code") << "1";
  auto refused = tailscale_launch_app();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("sudo tailscale set --operator=$USER"), std::string::npos) << refused.message();

  // Up already, or no Tailscale at all: nothing to say.
  std::ofstream(answer) << "";
  std::ofstream(answer.string() + ".code") << "0";
  EXPECT_EQ(*tailscale_launch_app(), "");
  fs::remove(fakes.bin() / "tailscale");
  testing::ScopedEnv bare("PATH", fakes.bin().string());
  EXPECT_EQ(*tailscale_launch_app(), "");
}

}  // namespace
}  // namespace quelt::app

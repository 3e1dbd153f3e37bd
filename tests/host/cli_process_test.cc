// The command line as a person meets it: the built program, its output
// streams and its exit status.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "cli/grammar.h"
#include "platform/uinput.h"
#include "run_program.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"
#include "update/test_service.h"
#include "viewer/gamepads.h"

namespace quelt {
namespace {

using testing::Child;
using testing::Outcome;

Outcome run(const std::vector<std::string>& args) { return testing::run_to_exit(args); }

TEST(CliProcess, HelpAndVersion) {
  auto help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find(cli::kAbout), std::string::npos);
  EXPECT_NE(help.out.find("Usage: quelt [OPTIONS] [COMMAND]"), std::string::npos);
  EXPECT_EQ(help.err, "");

  auto version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "quelt 0.21.0\n");

  auto help_status = run({"help", "status"});
  EXPECT_EQ(help_status.code, 0);
  EXPECT_NE(help_status.out.find("Usage: quelt status"), std::string::npos);
}

// Without an absolute home (as under env -i, or HOME=.), what keeps files
// refuses and says why, and nothing lands in the folder it was started
// from; the help and the version still answer.
TEST(CliProcess, WithoutAHomeNothingLandsInTheFolderItRanIn) {
  testing::TempDir work;
  const std::string dir = work.path().string();
  const char* at = dir.c_str();
  for (const char* home : {"HOME", "HOME=."}) {
    const std::vector<std::string> env = {
        home, "QUELT_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"config", "name", "Desk"}, {"status"}, {"viewers"}, {"--test", "--http-port", "0"}}) {
      Child c(args, env, testing::host_program(), [at] { (void)::chdir(at); });
      EXPECT_EQ(c.wait(std::chrono::seconds(60)), 1) << home << " " << args[0];
      EXPECT_NE(c.err().find("HOME isn't set to an absolute path"), std::string::npos) << args[0] << ": " << c.err();
    }
    Child version({"--version"}, env, testing::host_program(), [at] { (void)::chdir(at); });
    EXPECT_EQ(version.wait(std::chrono::seconds(60)), 0);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(work.path(), ec)) << home << ": something was written in the folder";
  }
}

// The short commands answer as before without loading what only the host
// uses (a WebRTC peer, the sound server): the dynamic loader's own list of
// what it opened says so.
TEST(CliProcess, ShortCommandsLeaveTheHostsLibrariesUnloaded) {
  testing::TempDir config;
  const std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + config.path().string(), "LD_DEBUG=libs"};
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_start;
  };
  for (const Case& c : std::vector<Case>{{{"--version"}, 0, "quelt 0.21.0\n"},
                                         {{"status"}, 3, "Quelt isn't running."},
                                         {{"status", "--json"}, 0, "{"},
                                         {{"config", "bind"}, 0, "0.0.0.0"},
                                         {{"viewers"}, 1, ""}}) {
    auto ran = testing::run_to_exit(c.args, env);
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(ran.code, c.code);
    EXPECT_TRUE(ran.out.starts_with(c.out_start)) << ran.out;
    // The list is there (the C library is always in it), and no library of the host's is.
    EXPECT_NE(ran.err.find("libc.so"), std::string::npos) << ran.err.substr(0, 400);
    for (const char* host_only : {"libnice", "libpulse", "libquelt-host.so", "libxcb.so", "libgnutls", "libglib"}) {
      EXPECT_EQ(ran.err.find(host_only), std::string::npos) << host_only;
    }
  }
  // Any other command runs in the host's library.
  auto help = testing::run_to_exit({"help", "status"}, env);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.err.find("libquelt-host.so"), std::string::npos);
}

// A program laid out without its library still answers its short commands,
// and says what is missing for the rest.
TEST(CliProcess, WithoutItsLibraryTheProgramSaysSo) {
  testing::TempDir dir;
  std::error_code ec;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_hard_link(testing::host_program(), dir / "bin" / "quelt-host", ec);
  if (ec) GTEST_SKIP() << "the build and the temporary folder are on different file systems";
  Child version({"--version"}, {}, dir / "bin" / "quelt-host");
  EXPECT_EQ(version.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(version.out(), "quelt 0.21.0\n");
  Child help({"help"}, {}, dir / "bin" / "quelt-host");
  EXPECT_EQ(help.wait(std::chrono::seconds(60)), 1);
  EXPECT_TRUE(help.err().starts_with("Error: the host's library can't be loaded: ")) << help.err();
  EXPECT_NE(help.err().find((dir / "lib" / "quelt" / "libquelt-host.so").string()), std::string::npos) << help.err();
}

TEST(CliProcess, ParseErrorsExitWithTwoOnStandardError) {
  auto unknown = run({"--bogus"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("error: unexpected argument '--bogus' found"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("--help"), std::string::npos);

  auto sub = run({"bogus"});
  EXPECT_EQ(sub.code, 2);
  EXPECT_NE(sub.err.find("unrecognized subcommand 'bogus'"), std::string::npos);

  auto fps = run({"--fps", "-5"});
  EXPECT_EQ(fps.code, 2);
  EXPECT_NE(fps.err.find("--fps"), std::string::npos);
}

TEST(CliProcess, EverySubcommandsHelp) {
  // All at once: each start of the sanitizer build costs seconds.
  const auto& subcommands = cli::cli_grammar().subcommands;
  std::vector<std::unique_ptr<Child>> children;
  for (const auto& c : subcommands)
    children.push_back(std::make_unique<Child>(std::vector<std::string>{c.name, "--help"}));
  for (size_t i = 0; i < subcommands.size(); ++i) {
    const auto& c = subcommands[i];
    int code = children[i]->wait(std::chrono::seconds(120));
    EXPECT_EQ(code, 0) << c.name << children[i]->err();
    EXPECT_NE(children[i]->out().find(c.about), std::string::npos) << c.name;
    EXPECT_NE(children[i]->out().find("Usage: quelt " + c.name), std::string::npos) << c.name;
  }
}

TEST(CliProcess, SubcommandsNotOnThisSystemSaySo) {
  auto app_link = run({"link", "--app", "Figma"});
  EXPECT_EQ(app_link.code, 1);
  EXPECT_EQ(app_link.err, "Error: App links aren't available on this computer yet.\n");

  // Without the launcher beside it no entry is written, and the command
  // fails with why: a failure is never reported as success.
  testing::TempDir dir;
  const std::filesystem::path program = dir.path() / "bin" / "quelt";
  if (testing::place_host_program(program, testing::Placing::kLinkOrCopy)) GTEST_FAIL() << "couldn't place the program";
  const std::filesystem::path data = dir.path() / "data";
  testing::Child child({"app", "--install"},
                       {"HOME=" + (dir.path() / "home").string(), "XDG_DATA_HOME=" + data.string()}, program);
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 1);
  EXPECT_NE(child.err().find("is missing; reinstall Quelt"), std::string::npos) << child.err();
  EXPECT_FALSE(std::filesystem::exists(data / "applications" / "quelt.desktop"));
}

TEST(CliProcess, ViewerCodecsListsWhatDecodesHere) {
  auto codecs = run({"viewer-codecs"});
  EXPECT_EQ(codecs.code, 0) << codecs.err;
  // H.264 and Opus are checked by decoding; this build has no HEVC decoder.
  EXPECT_EQ(codecs.out,
            "h264 opus\n"
            "decodes on no decoder (no HEVC decoder (this build has none))\n"
            "decoders []\n"
            "HEVC Main: no HEVC decoder (this build has none)\n"
            "HEVC 4:2:2: no HEVC decoder (this build has none)\n");
}

TEST(CliProcess, ViewerGamepadPrintsTheControllersAndTheCount) {
  auto none = run({"viewer-gamepad", "--seconds", "0"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "0 events\n");

  viewer::PadSlots slots{};
  viewer::poll_local_gamepads(slots);
  for (const auto& s : slots) {
    if (s.connected) GTEST_SKIP() << "a controller is plugged in here: its events can't be foreseen";
  }
  testing::TempDir dir;
  auto second = run({"viewer-gamepad", "--seconds", "1", "--out", (dir / "pads.txt").string()});
  EXPECT_EQ(second.code, 0) << second.err;
  // Without controllers: an empty list, or why /dev/input can't be read.
  const std::string want = "controllers: [" + viewer::describe_local_gamepads() + "]\n0 events\n";
  EXPECT_EQ(second.out, want);
  EXPECT_EQ(testing::slurp(dir / "pads.txt") + "\n", want);
}

// A flight stick through uinput's own interface: twelve buttons, four axes
// and a hat, resting in the middle.
class UinputJoystick {
 public:
  UinputJoystick() : fd_(::open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) return;
    ::ioctl(fd_, UI_SET_EVBIT, EV_KEY);
    for (int b = BTN_TRIGGER; b <= BTN_BASE6; ++b) ::ioctl(fd_, UI_SET_KEYBIT, b);
    ::ioctl(fd_, UI_SET_EVBIT, EV_ABS);
    const uinput_abs_setup axes[] = {{ABS_X, {512, 0, 1023, 0, 0, 0}}, {ABS_Y, {512, 0, 1023, 0, 0, 0}},
                                     {ABS_RZ, {128, 0, 255, 0, 0, 0}}, {ABS_THROTTLE, {128, 0, 255, 0, 0, 0}},
                                     {ABS_HAT0X, {0, -1, 1, 0, 0, 0}}, {ABS_HAT0Y, {0, -1, 1, 0, 0, 0}}};
    for (const auto& a : axes) {
      ::ioctl(fd_, UI_SET_ABSBIT, a.code);
      ::ioctl(fd_, UI_ABS_SETUP, &a);
    }
    uinput_setup setup{};
    setup.id = {BUS_USB, 0x046d, 0xc215, 1};
    std::snprintf(setup.name, sizeof setup.name, "test flight stick");
    created_ = ::ioctl(fd_, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd_, UI_DEV_CREATE) == 0;
  }
  ~UinputJoystick() {
    if (created_) ::ioctl(fd_, UI_DEV_DESTROY);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return created_; }
  void press(int button) {
    const input_event events[] = {{{}, EV_KEY, static_cast<uint16_t>(button), 1}, {{}, EV_SYN, SYN_REPORT, 0}};
    (void)!::write(fd_, events, sizeof events);
  }

 private:
  int fd_;
  bool created_ = false;
};

TEST(CliProcess, ViewerGamepadSeesControllersPluggedInAndOut) {
  if (auto usable = uinput_check(); !usable.ok()) GTEST_SKIP() << usable.message();
  testing::TempDir dir;
  Child watch({"viewer-gamepad", "--seconds", "4", "--out", (dir / "pads.txt").string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  {
    auto pad = UinputPad::create(9);
    ASSERT_TRUE(pad.ok()) << pad.error().message;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PadReport report;
    report.buttons = 0x1000;  // A, the bottom face button
    ASSERT_TRUE((*pad)->send(report).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
      UinputJoystick stick;  // after the pad: the next slot
      ASSERT_TRUE(stick.ok());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stick.press(BTN_TRIGGER);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(watch.wait(), 0) << watch.err();
  const std::string log = testing::slurp(dir / "pads.txt");
  EXPECT_NE(log.find("045e:028e 11 buttons, 6 axes, 1 switches; as a Gamepad: yes"), std::string::npos) << log;
  EXPECT_NE(log.find("046d:c215 12 buttons, 4 axes, 1 switches; as a Gamepad: no, lacks"), std::string::npos) << log;
  // Each plugged in, its button, then each gone with only its disconnection.
  size_t at = 0;
  for (const char* line :
       {"Gamepad { pad: 0, kind: 2, index: 0, value: 1.0 }", "Gamepad { pad: 0, kind: 0, index: 0, value: 1.0 }",
        "Gamepad { pad: 1, kind: 2, index: 0, value: 1.0 }", "Gamepad { pad: 1, kind: 0, index: 0, value: 1.0 }",
        "Gamepad { pad: 1, kind: 2, index: 0, value: 0.0 }", "Gamepad { pad: 0, kind: 2, index: 0, value: 0.0 }"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << log;
  }
  EXPECT_EQ(log.substr(log.rfind('\n') + 1), "6 events") << log;
}

TEST(CliProcess, HelperModesAreChosenBeforeParsing) {
  // The firewall helper with machine folders of the test's own and neither
  // firewalld nor nftables on PATH: nothing blocks the host, so it succeeds
  // and saves the scope; an argument it doesn't take fails silently.
  testing::TempDir machine;
  const std::vector<std::string> env = {"QUELT_MACHINE_DIR=" + (machine / "etc").string(),
                                        "QUELT_MACHINE_LOG_DIR=" + (machine / "log").string(),
                                        "PATH=" + machine.path().string()};
  auto refused = testing::run_to_exit({"--apply-firewall-rule", "Any"}, env);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "");
  EXPECT_FALSE(std::filesystem::exists(machine / "etc" / "firewall-scope"));
  auto firewall = testing::run_to_exit({"--apply-firewall-rule", "tailscale"}, env);
  EXPECT_EQ(firewall.code, ::geteuid() == 0 ? 0 : 1);
  EXPECT_EQ(firewall.err, "");
  if (::geteuid() == 0) {
    EXPECT_EQ(testing::slurp(machine / "etc" / "firewall-scope"), "tailscale");
  }

  auto hook = run({"--quelt-input-hook", "1234"});
  EXPECT_EQ(hook.code, 1);
  EXPECT_TRUE(hook.err.starts_with("Error: ")) << hook.err;

  auto hook_extra = run({"--quelt-input-hook", "1234", "x"});
  EXPECT_EQ(hook_extra.code, 2);

  auto capital = run({"--Quelt-service"});
  EXPECT_EQ(capital.code, 2);

  auto signin_late = run({"status", "--quelt-signin-host"});
  EXPECT_EQ(signin_late.code, 2);
  auto signin_first = run({"--quelt-signin-host", "--version"});
  EXPECT_EQ(signin_first.code, 0);
  EXPECT_EQ(signin_first.out, "quelt 0.21.0\n");
}

TEST(CliProcess, UpdateRunsOnlyAWellSignedNewerScriptInThisConsole) {
  testing::ConfigEnv config;
  testing::TempDir machine;
  testing::UpdateService service;
  const std::vector<std::string> env = {"QUELT_BASE=" + service.base(),
                                        "QUELT_MACHINE_DIR=" + (machine / "etc").string()};
  service.publish("echo \"installing from $QUELT_BASE\"\n");
  auto good = testing::run_to_exit({"update"}, env);
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_EQ(good.out, "installing from " + service.base() + "\n");

  service.put("install.sh", "echo tampered\n");
  auto bad = testing::run_to_exit({"update"}, env);
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: the installer failed: the install script doesn't match the update manifest\n");

  // An older release runs only when asked for by its number.
  service.publish("echo downgraded\n", "0.20.0");
  auto older = testing::run_to_exit({"update"}, env);
  EXPECT_EQ(older.code, 1);
  EXPECT_EQ(older.out, "");
  EXPECT_EQ(older.err,
            "Error: the installer failed: the update service offers \"0.20.0\", which isn't newer than this version "
            "(0.21.0)\n");
  auto named = testing::run_to_exit({"update", "0.20.0"}, env);
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(named.out, "downgraded\n");
}

}  // namespace
}  // namespace quelt

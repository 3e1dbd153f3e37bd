#include "ipc/launcher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/agent_link.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace quelt::ipc {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// A user of their own: config, data and runtime folders in a temporary
// folder, no display, and a `systemctl` on PATH that records its arguments.
class Launcher : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path calls = dir.path() / "systemctl-calls";
  std::string systemctl_exit = "0";

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "xdg-config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
    ::setenv("QUELT_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    fake_systemctl("0");
    ::setenv("PATH", ((dir.path() / "fakebin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    launcher_machine_file_override(dir.path() / "install-dir");
  }
  void TearDown() override { launcher_machine_file_override(std::nullopt); }

  void fake_systemctl(const std::string& code) {
    write_script(dir.path() / "fakebin" / "systemctl",
                 "echo \"$*\" >> '" + calls.string() + "'\necho 'no session bus' >&2\nexit " + code + "\n");
  }
  // A machine-wide install whose supervisor only notes that it ran.
  fs::path machine_install() {
    const fs::path prefix = dir.path() / "opt" / "quelt";
    write_script(prefix / "bin" / "queltw", "exit 0\n");
    std::ofstream(dir.path() / "install-dir") << prefix.string() << "\n";
    return prefix;
  }
};

TEST_F(Launcher, UnitAndAutostartQuoteThePath) {
  const fs::path odd = "/home/a b/100%/\"q\"/$x/queltw";
  const std::string unit = launcher_unit_text(odd);
  EXPECT_NE(unit.find("ExecStart=\"/home/a b/100%%/\\\"q\\\"/$$x/queltw\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=graphical-session.target\n"), std::string::npos);
  const std::string entry = launcher_autostart_text(odd);
  EXPECT_NE(entry.find("Exec=\"/home/a b/100%%/\\\\\"q\\\\\"/\\\\$x/queltw\"\n"), std::string::npos) << entry;
  EXPECT_EQ(unit.find("Environment="), std::string::npos) << unit;

  // A chosen configuration folder goes along; `$` means nothing in an assignment.
  const fs::path config = "/c/50%/$d/\"e\"\nf";
  const std::string with = launcher_unit_text(odd, config);
  EXPECT_NE(with.find("\nEnvironment=\"QUELT_CONFIG_DIR=/c/50%%/$d/\\\"e\\\"\\nf\"\nExecStart="), std::string::npos)
      << with;
  const std::string with_entry = launcher_autostart_text("/q/queltw", fs::path("/c/a b"));
  EXPECT_NE(with_entry.find("Exec=env \"QUELT_CONFIG_DIR=/c/a b\" \"/q/queltw\"\n"), std::string::npos) << with_entry;
}

TEST_F(Launcher, TheWrittenUnitPassesSystemdVerify) {
  const fs::path queltw = dir.path() / "my programs" / "queltw";
  write_script(queltw, "exit 0\n");
  const fs::path unit = dir.path() / "units" / "quelt.service";
  fs::create_directories(unit.parent_path());
  std::ofstream(unit) << launcher_unit_text(queltw);
  ProcessCommand verify;
  verify.program = "/usr/bin/systemd-analyze";
  verify.args = {"--user", "verify", unit.string()};
  verify.timeout = std::chrono::seconds(60);
  auto ran = process_run(verify);
  ASSERT_TRUE(ran) << ran.message();
  // Complaints about the machine's own units are not ours; ours must have none.
  EXPECT_EQ(ran->err.find("quelt.service"), std::string::npos) << ran->err;
  EXPECT_EQ(ran->out.find("quelt.service"), std::string::npos) << ran->out;
}

TEST_F(Launcher, WithoutASiblingSupervisorEnableSaysWhatIsMissing) {
  auto enabled = launcher_enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.message().find("/queltw is missing; reinstall Quelt"), std::string::npos) << enabled.message();
  EXPECT_FALSE(fs::exists(launcher_unit_path()));
  EXPECT_FALSE(launcher_installed());
}

TEST_F(Launcher, MachineWideInstallStartsThroughTheServiceManagerAndCantBeRemoved) {
  // A per-user registration left from before goes.
  fs::create_directories(launcher_unit_path().parent_path());
  std::ofstream(launcher_unit_path()) << "old";
  fs::create_directories(launcher_autostart_path().parent_path());
  std::ofstream(launcher_autostart_path()) << "old";
  const fs::path prefix = machine_install();
  EXPECT_EQ(launcher_machine_exe(), prefix);
  EXPECT_TRUE(launcher_installed());
  auto exe = launcher_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, prefix / "bin" / "queltw");

  ASSERT_TRUE(launcher_enable());
  EXPECT_FALSE(fs::exists(launcher_unit_path()));
  EXPECT_FALSE(fs::exists(launcher_autostart_path()));
  EXPECT_EQ(slurp(calls), "--user daemon-reload\n--user start quelt.service\n");

  auto disabled = launcher_disable();
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.message(), std::string(kLauncherEveryone));
}

TEST_F(Launcher, AFolderWithoutTheSupervisorIsNoMachineInstall) {
  std::ofstream(dir.path() / "install-dir") << (dir.path() / "empty").string();
  EXPECT_EQ(launcher_machine_exe(), std::nullopt);
  EXPECT_FALSE(launcher_installed());
}

TEST_F(Launcher, NoDesktopAndNoServiceManagerGivesTheSessionText) {
  machine_install();
  fake_systemctl("1");
  auto started = launcher_start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.message(),
            "start Quelt in the desktop session (is anyone signed in at the computer?): systemctl --user start "
            "quelt.service failed: no session bus");
  // No user manager at all: what works from here instead.
  write_script(dir.path() / "fakebin" / "systemctl", "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n");
  started = launcher_start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.message(), std::string(kNoUserSession));
}

TEST_F(Launcher, ADesktopStartsTheSupervisorDetached) {
  const fs::path prefix = machine_install();
  const fs::path ran = dir.path() / "ran";
  write_script(prefix / "bin" / "queltw", "echo \"$PPID\" > '" + ran.string() + "'\n");
  ::setenv("DISPLAY", ":99", 1);
  ASSERT_TRUE(launcher_start());
  for (int i = 0; i < 100 && slurp(ran).empty(); ++i) ::usleep(50000);
  ASSERT_FALSE(slurp(ran).empty());
  // Not a child of this process.
  EXPECT_NE(std::stoi(slurp(ran)), ::getpid());
  EXPECT_FALSE(fs::exists(calls));
}

TEST_F(Launcher, ARunningSupervisorGetsTheRestartByteAndDisableSendsStop) {
  const fs::path config = dir.path() / "config";
  // Held through a descriptor of its own, as another process holds it.
  fs::create_directories(agent_lock_path(config).parent_path());
  fs::permissions(agent_lock_path(config).parent_path(), fs::perms::owner_all);
  const int lock = ::open(agent_lock_path(config).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto listener = local_listen(agent_socket_path(config));
  ASSERT_TRUE(listener) << listener.message();
  auto next_byte = [&] {
    int conn = ::accept(listener->fd.get(), nullptr, nullptr);
    char byte = 0;
    if (conn >= 0) {
      [[maybe_unused]] auto n = ::read(conn, &byte, 1);
      ::close(conn);
    }
    return byte;
  };
  ASSERT_TRUE(agent_running(config));
  ASSERT_TRUE(launcher_start());
  EXPECT_EQ(next_byte(), kAgentRestart);
  EXPECT_FALSE(fs::exists(calls));

  // Disable: the stop byte, and every registration file gone, also those never written.
  fs::create_directories(launcher_marker_path().parent_path());
  std::ofstream(launcher_marker_path()) << "/x/queltw";
  fs::create_directories(launcher_unit_path().parent_path());
  std::ofstream(launcher_unit_path()) << "x";
  EXPECT_TRUE(launcher_installed());
  ASSERT_TRUE(launcher_disable());
  EXPECT_EQ(next_byte(), kAgentStop);
  EXPECT_FALSE(fs::exists(launcher_unit_path()));
  EXPECT_FALSE(fs::exists(launcher_marker_path()));
  EXPECT_FALSE(launcher_installed());
  ::close(lock);
  EXPECT_FALSE(agent_running(config));
}

}  // namespace
}  // namespace quelt::ipc

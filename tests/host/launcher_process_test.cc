// The background launcher as a new user meets it: the host, the supervisor
// and a `quelt` wrapper installed side by side in a prefix of their own,
// the launcher turned on, the host killed and back, `restart`, `uninstall`.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "installed_host.h"
#include "platform/agent_link.h"
#include "platform/process.h"
#include "run_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::slurp;
using testing::status_pid;

// Runs an installed program to its end with the user's environment.
TEST(LauncherProcess, ANewUserTurnsItOnAndOffAgain) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "prefix" / "bin";
  const fs::path config = dir.path() / "config";
  fs::create_directories(bin);
  // Hard links keep the big sanitizer build from being copied; each
  // program still sees the prefix as its own folder.
  if (testing::place_host_program(bin / "quelt-host"))
    GTEST_SKIP() << "the build and the temporary folder are on different file systems";
  fs::create_hard_link(testing::build_program("supervisor/queltw"), bin / "queltw");
  fs::create_hard_link(testing::build_program("tests/host/launcher_on_program"), bin / "launcher-on");
  {
    std::ofstream script(bin / "quelt");
    script << "#!/bin/sh\nexec \"$(dirname \"$0\")/quelt-host\" --test --bind 127.0.0.1 --log-dir '"
           << (dir.path() / "hostlogs").string() << "' --http-port " << testing::free_port() << " --wt-port "
           << testing::free_port(SOCK_DGRAM) << " \"$@\"\n";
  }
  fs::permissions(bin / "quelt", fs::perms::owner_all);
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  testing::ScopedEnv cfg("QUELT_CONFIG_DIR", config.string());
  testing::ScopedEnv xdg_config("XDG_CONFIG_HOME", (dir.path() / "xdg").string());
  testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  testing::ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  testing::ScopedEnv menubar("QUELT_NO_MENUBAR", "1");
  testing::ScopedEnv machine("QUELT_MACHINE_DIR", (dir.path() / "etc").string());
  // A desktop session: the launcher starts the supervisor itself.
  testing::ScopedEnv display("DISPLAY", ":99");
  const fs::path agent_log = dir.path() / "state" / "quelt" / "logs" / "agent.log";
  // The supervisor isn't this test's child: a failure part-way still stops it.
  struct StopAtEnd {
    fs::path config;
    ~StopAtEnd() { agent_signal(config, kAgentStop); }
  } stop_at_end{config};

  auto on = testing::run_installed(bin / "launcher-on", {});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  const fs::path unit = dir.path() / "xdg" / "systemd" / "user" / "quelt.service";
  EXPECT_NE(slurp(unit).find("Environment=\"QUELT_CONFIG_DIR=" + config.string() + "\"\nExecStart=\"" +
                             (bin / "queltw").string() + "\"\n"),
            std::string::npos)
      << slurp(unit);
  EXPECT_TRUE(
      fs::is_symlink(dir.path() / "xdg" / "systemd" / "user" / "graphical-session.target.wants" / "quelt.service"));
  EXPECT_NE(slurp(dir.path() / "xdg" / "autostart" / "quelt.desktop")
                .find("Exec=env \"QUELT_CONFIG_DIR=" + config.string() + "\" \"" + (bin / "queltw").string()),
            std::string::npos);
  EXPECT_EQ(slurp(dir.path() / "data" / "quelt" / "agent"), (bin / "queltw").string());

  pid_t first = 0;
  ASSERT_TRUE(eventually(
      [&] {
        first = status_pid(config);
        return first != 0 && ::kill(first, 0) == 0;
      },
      90s))
      << slurp(agent_log);
  EXPECT_TRUE(agent_running(config));

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  pid_t second = 0;
  ASSERT_TRUE(eventually(
      [&] {
        second = status_pid(config);
        return second != 0 && second != first && ::kill(second, 0) == 0;
      },
      90s))
      << slurp(agent_log);

  auto restarted = testing::run_installed(bin / "quelt-host", {"restart"});
  ASSERT_EQ(restarted.exit_code, 0) << restarted.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      restarted.out, m, std::regex("^Quelt restarted \\(pid ([0-9]+)\\)\\. Viewers reconnect by themselves\\.\n$")))
      << restarted.out;
  const pid_t third = static_cast<pid_t>(std::stoi(m[1]));
  EXPECT_NE(third, second);
  EXPECT_EQ(::kill(third, 0), 0);

  auto removed = testing::run_installed(bin / "quelt-host", {"uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "Quelt service removed. To remove the program too: quelt uninstall --everything (your settings in " +
                config.string() + " stay).\n");
  EXPECT_TRUE(eventually([&] { return !agent_running(config) && ::kill(third, 0) != 0; }, 30s)) << slurp(agent_log);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "quelt" / "agent"));
  EXPECT_NE(slurp(agent_log).find("queltw: stopping\n"), std::string::npos) << slurp(agent_log);
}

}  // namespace
}  // namespace quelt

// `quelt-host setup --yes` as a new user meets it on a computer whose
// firewalld answers its state but no listing: the firewall item says the
// rules couldn't be read, and nothing but reads reaches firewall-cmd.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "installed_host.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

void script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

TEST(SetupFirewallProcess, AnUnreadableFirewallIsToldAndLeftAlone) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  if (testing::place_host_program(bin / "quelt-host"))
    GTEST_SKIP() << "the build and the temporary folder are on different file systems";
  fs::create_hard_link(testing::build_program("supervisor/queltw"), bin / "queltw");
  const fs::path calls = dir.path() / "firewall-cmd-calls";
  script(bin / "firewall-cmd", "echo \"$*\" >> '" + calls.string() +
                                   "'\n[ \"$1\" = --state ] && { echo running; exit 0; }\n"
                                   "echo 'Error: COMMAND_FAILED' >&2\nexit 13\n");
  // No user manager: the background service can't start, which setup reports apart.
  script(bin / "systemctl", "exit 1\n");
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  fs::create_directories(dir.path() / "home");

  ProcessCommand c;
  c.program = (bin / "quelt-host").string();
  c.args = {"setup", "--yes"};
  c.env = {{"PATH", bin.string() + ":/usr/bin:/bin"},
           {"HOME", (dir.path() / "home").string()},
           {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
           {"QUELT_CONFIG_DIR", (dir.path() / "config").string()},
           {"QUELT_MACHINE_DIR", (dir.path() / "etc").string()},
           {"QUELT_MACHINE_LOG_DIR", (dir.path() / "log").string()}};
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                           "XDG_STATE_HOME", "LOCALAPPDATA", "APPDATA", "USERPROFILE", "QUELT_SUPERVISED"}) {
    c.env.emplace_back(name, std::nullopt);
  }
  c.timeout = std::chrono::seconds(120);
  auto ran = process_run(c);
  ASSERT_TRUE(ran) << ran.message();
  // The service's own failure ends it with an error; the firewall's is reported.
  EXPECT_EQ(ran->exit_code, 1) << ran->err;
  EXPECT_EQ(ran->err.find("[firewall]"), std::string::npos) << ran->err;
  EXPECT_NE(ran->out.find("  - [firewall] Couldn't read firewalld's rules, so Quelt's rule was left as it is.\n"),
            std::string::npos)
      << ran->out;
  EXPECT_EQ(ran->out.find("Allow Quelt's ports"), std::string::npos) << ran->out;
  // Only questions reached firewalld: no service made, added, changed or reloaded.
  std::istringstream lines(slurp(calls));
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    ++seen;
    EXPECT_TRUE(line == "--state" || line == "--permanent --get-services") << line;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace quelt

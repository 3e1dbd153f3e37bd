// The background service under a real systemd user manager of the test's
// own: `setup --yes` with Tailscale ready installs and starts the unit,
// whose cgroup holds the host (each way Tailscale isn't ready, and a
// missing supervisor, are one item each); `restart` gives a new host in it;
// `uninstall` stops the unit and the manager forgets it.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "installed_host.h"
#include "platform/agent_link.h"
#include "platform/process.h"
#include "run_program.h"
#include "testing/fake_tailscale.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/user_manager.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::slurp;
using testing::status_pid;

const char* kReady = R"({"BackendState":"Running","CertDomains":["host.tail-x.ts.net"]})";
const std::string kCertOutput =
    "-----BEGIN CERTIFICATE-----\nMIIBcert\n-----END CERTIFICATE-----\n"
    "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEkey\n-----END EC PRIVATE KEY-----\n";

bool in_unit(pid_t pid) {
  return slurp("/proc/" + std::to_string(pid) + "/cgroup").find("/app.slice/quelt.service\n") != std::string::npos;
}

TEST(UserManagerProcess, SetupRestartUninstallThroughTheUnit) {
  testing::PrivateUserManager manager;
  if (!manager.unavailable().empty()) GTEST_SKIP() << "no private user manager: " << manager.unavailable();
  testing::TempDir dir;
  const fs::path bin = dir.path() / "prefix" / "bin";
  // Not the default folder: the unit must carry it to the host.
  const fs::path config = dir.path() / "my 100% config";
  testing::FakeTailscale tailscale;
  tailscale.set("status.json", kReady);
  tailscale.set("cert.pem", kCertOutput);
  testing::ScopedEnv cfg("QUELT_CONFIG_DIR", config.string());
  testing::ScopedEnv machine("QUELT_MACHINE_DIR", (dir.path() / "etc").string());
  // At a desktop: the unit still starts the supervisor, not this command.
  testing::ScopedEnv display("DISPLAY", ":99");
  const fs::path logs = manager.home() / ".local" / "state" / "quelt" / "logs";
  // A supervisor started outside the unit would outlive the manager.
  struct StopAtEnd {
    fs::path config;
    ~StopAtEnd() { agent_signal(config, kAgentStop); }
  } stop_at_end{config};

  // Without the supervisor beside the host: one service item, and no wait for a host.
  ASSERT_TRUE(testing::install_programs(bin)) << "the build and the temporary folder are on different file systems";
  fs::remove(bin / "queltw");
  const auto before_setup = std::chrono::steady_clock::now();
  auto missing = testing::run_installed(bin / "quelt-host", {"setup", "--yes", "--json"});
  // No host was started, and none waited for: setup ends short of the 20 s
  // it gives a host to come up, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before_setup, 20s);
  EXPECT_EQ(status_pid(config), 0);
  auto missing_report = nlohmann::json::parse(missing.out, nullptr, false);
  ASSERT_TRUE(missing_report.is_object()) << missing.out << missing.err;
  EXPECT_EQ(missing_report["needs"],
            nlohmann::json::parse(R"([{"step":"service","action":"Couldn't install the background service: )" +
                                  (bin / "queltw").string() + R"( is missing; reinstall Quelt","on_screen":false}])"))
      << missing.out;
  EXPECT_EQ(missing_report["running"], false);
  EXPECT_EQ(missing.exit_code, 1) << missing.err;
  fs::create_hard_link(testing::build_program("supervisor/queltw"), bin / "queltw");

  auto setup = testing::run_installed(bin / "quelt-host", {"setup", "--yes", "--json"});
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  auto report = nlohmann::json::parse(setup.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << setup.out;
  EXPECT_EQ(report["tailnet_name"], "host.tail-x.ts.net") << setup.out;
  EXPECT_EQ(report["running"], true) << setup.out << manager.systemctl({"status", "quelt.service"}).out
                                     << slurp(logs / "agent.log");
  EXPECT_EQ(report["capturing"], true) << setup.out;
  EXPECT_TRUE(report["url"].is_string() && report["url"].get<std::string>().starts_with("https://host.tail-x.ts.net:"))
      << setup.out;
  EXPECT_EQ(report["needs"], nlohmann::json::array()) << setup.out;
  EXPECT_EQ(report["ok"], true) << setup.out;
  EXPECT_TRUE(fs::exists(config / "certs" / "host.tail-x.ts.net.crt"));

  EXPECT_EQ(manager.property("quelt.service", "ActiveState"), "active");
  const pid_t supervisor = std::stoi("0" + manager.property("quelt.service", "MainPID"));
  ASSERT_GT(supervisor, 0);
  EXPECT_EQ(slurp("/proc/" + std::to_string(supervisor) + "/comm"), "queltw\n");
  pid_t first = 0;
  ASSERT_TRUE(eventually(
      [&] {
        first = status_pid(config);
        return first != 0 && ::kill(first, 0) == 0;
      },
      30s))
      << slurp(logs / "agent.log");
  EXPECT_TRUE(in_unit(first)) << slurp("/proc/" + std::to_string(first) + "/cgroup");

  // Tailscale not ready: one item each, the host still started.
  struct Case {
    const char* fixture;
    const char* content;
    const char* step;
    const char* action;
  } cases[] = {
      {"fail-status", "failed to connect to local tailscaled\n", "tailscale-start",
       "Tailscale is installed but its service isn't running. Start it, or run:   sudo systemctl start tailscaled"},
      {"status.json", R"({"BackendState":"NeedsLogin"})", "tailscale-login",
       "Tailscale isn't signed in. Sign in with: tailscale up"},
      {"status.json", R"({"BackendState":"Running","Self":{"DNSName":"host.tail-x.ts.net."}})", "tailscale-https",
       "Enable HTTPS Certificates for the tailnet at https://login.tailscale.com/admin/dns"},
  };
  for (const auto& c : cases) {
    tailscale.set(c.fixture, c.content);
    auto partly = testing::run_installed(bin / "quelt-host", {"setup", "--yes", "--json"});
    tailscale.clear("fail-status");
    tailscale.set("status.json", kReady);
    EXPECT_EQ(partly.exit_code, 0) << c.step << partly.err;
    auto got = nlohmann::json::parse(partly.out, nullptr, false);
    ASSERT_TRUE(got.is_object()) << c.step << partly.out;
    EXPECT_EQ(got["needs"], nlohmann::json::array({{{"step", c.step}, {"action", c.action}, {"on_screen", false}}}))
        << partly.out;
    EXPECT_EQ(got["tailnet_name"], nullptr) << partly.out;
    EXPECT_EQ(got["running"], true) << partly.out;
    EXPECT_EQ(got["ok"], false) << partly.out;
  }

  // Again, as text: the host is restarted through its supervisor and the wait ends on its fresh record.
  auto again = testing::run_installed(bin / "quelt-host", {"setup", "--yes"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(std::regex_match(again.out,
                               std::regex("Quelt [0-9.]+ is ready\nOpen: https://host\\.tail-x\\.ts\\.net:[0-9]+/\n")))
      << again.out;

  const pid_t before = status_pid(config);
  auto restarted = testing::run_installed(bin / "quelt-host", {"restart"});
  ASSERT_EQ(restarted.exit_code, 0) << restarted.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      restarted.out, m, std::regex("^Quelt restarted \\(pid ([0-9]+)\\)\\. Viewers reconnect by themselves\\.\n$")))
      << restarted.out;
  const pid_t after = static_cast<pid_t>(std::stoi(m[1]));
  EXPECT_NE(after, before);
  // What a miss needs to be understood: the process, its group, the record and the supervisor's log.
  EXPECT_TRUE(in_unit(after)) << "pid " << after << (::kill(after, 0) == 0 ? " alive" : " gone") << ", cgroup "
                              << slurp("/proc/" + std::to_string(after) + "/cgroup") << ", status now "
                              << status_pid(config) << "\n"
                              << slurp(logs / "agent.log");

  auto removed = testing::run_installed(bin / "quelt-host", {"uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_TRUE(eventually([&] { return ::kill(after, 0) != 0 && ::kill(supervisor, 0) != 0; }, 30s));
  EXPECT_EQ(manager.property("quelt.service", "ActiveState"), "inactive");
  EXPECT_EQ(manager.property("quelt.service", "LoadState"), "not-found");
  EXPECT_FALSE(fs::exists(manager.home() / ".config" / "systemd" / "user" / "quelt.service"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(manager.home() / ".config" / "systemd" / "user" /
                                             "graphical-session.target.wants" / "quelt.service")));
  EXPECT_FALSE(fs::exists(manager.home() / ".config" / "autostart" / "quelt.desktop"));
  EXPECT_TRUE(fs::exists(config));
}

}  // namespace
}  // namespace quelt

// `status`, `token`, `log`, `link --revoke`, `remote-address` and
// `feedback`, each a child process of its own beside a running
// `quelt-host --test` on a configuration folder of the test's own.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/version.h"
#include "testing/fake_tailscale.h"
#include "testing/free_port.h"
#include "tests/host/pty_run.h"
#include "tests/viewer/test_host.h"

namespace quelt::viewer {
namespace {

using Json = nlohmann::json;
using testing::run_to_exit;

testing::Outcome quelt(const std::filesystem::path& config, std::vector<std::string> args,
                       std::vector<std::string> env = {}) {
  env.push_back("QUELT_CONFIG_DIR=" + config.string());
  env.push_back("QUELT_BASE=https://svc.test//");
  env.push_back("QUELT_POLICY_MACHINE_FILE=" + (config.parent_path() / "machine-policy.json").string());
  env.push_back("QUELT_POLICY_USER_FILE=" + (config.parent_path() / "user-policy.json").string());
  return run_to_exit(args, env, std::chrono::seconds(60));
}

TEST(LocalCommands, BesideARunningHost) {
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  Host host;
  host.start();
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(host.config() / "status.json"); }));

  auto status = quelt(host.config(), {"status"});
  ASSERT_EQ(status.code, 0) << status.err;
  const std::string url = Json::parse(slurp(host.config() / "status.json"))["url"];
  EXPECT_TRUE(status.out.starts_with("Quelt " + std::string(kVersion) + " running (pid " +
                                     std::to_string(host.child().pid()) + ")\n  capturing:        "))
      << status.out;
  EXPECT_NE(status.out.find("\n  open:             " + url + "\nReady to be reached from anywhere: "),
            std::string::npos)
      << status.out;

  auto first = quelt(host.config(), {"token"});
  auto second = quelt(host.config(), {"token"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, std::string(kToken) + "\n");
  EXPECT_EQ(second.out, first.out);
  auto reset = quelt(host.config(), {"token", "--reset"});
  ASSERT_EQ(reset.code, 0) << reset.err;
  EXPECT_TRUE(std::regex_match(reset.out, std::regex("[0-9a-f]{32}\n"))) << reset.out;
  EXPECT_EQ(reset.err, "New token saved. The running host uses it for new connections right away.\n");
  EXPECT_EQ(slurp(host.config() / "token"), reset.out.substr(0, 32));

  auto log = quelt(host.config(), {"log"});
  EXPECT_EQ(log.out, "No connections yet.\n") << log.err;
  auto log_json = quelt(host.config(), {"log", "--json", "-n", "5"});
  EXPECT_EQ(log_json.out, "{\"connections\":[]}\n") << log_json.err;

  auto revoke = quelt(host.config(), {"link", "--revoke"});
  ASSERT_EQ(revoke.code, 0) << revoke.err;
  EXPECT_EQ(revoke.out, "Revoked. 0 devices signed in with a magic link lost access; unused links no longer work.\n");
  auto no_match = quelt(host.config(), {"link", "--revoke", "abcdef"});
  EXPECT_EQ(no_match.code, 1);
  EXPECT_EQ(no_match.err, "Error: no single device matches abcdef; see quelt link --list\n");

  auto address = quelt(host.config(), {"remote-address"});
  ASSERT_EQ(address.code, 0) << address.err;
  EXPECT_TRUE(std::regex_match(address.out, std::regex("https://svc\\.test/app/#r=[A-Za-z0-9_-]{87}\n")))
      << address.out;

  // Feedback through a proxy on a port nobody holds: it fails here, nothing
  // leaves the machine, and the reason comes before the short error.
  const uint16_t closed = testing::free_port();
  auto feedback =
      quelt(host.config(), {"feedback", "it", "works"}, {"HTTPS_PROXY=http://127.0.0.1:" + std::to_string(closed)});
  EXPECT_EQ(feedback.code, 1);
  EXPECT_EQ(feedback.out, "");
  EXPECT_EQ(feedback.err,
            "https://quelt.example.net/api/feedback: Connection refused\n"
            "Error: couldn't reach https://quelt.example.net/api/feedback\n");

  host.stop();
  auto stale = Json::parse(slurp(host.config() / "status.json"));
  stale["updated"] = stale["updated"].get<uint64_t>() - 6;
  std::ofstream(host.config() / "status.json") << stale.dump(2);
  auto stopped = quelt(host.config(), {"status"});
  EXPECT_EQ(stopped.code, 3);  // as service managers say of a stopped service
  EXPECT_TRUE(stopped.out.starts_with("Quelt isn't running. ")) << stopped.out;
}

TEST(Restart, WithoutTheBackgroundServiceNothingStarts) {
  testing::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  auto r = quelt(dir / "config", {"restart"}, {"QUELT_MACHINE_DIR=" + (dir / "machine").string()});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Quelt isn't installed as a background service; run `quelt setup`\n");
}

// The menu in a real terminal: Esc ends it with exit code 1 before any step.
TEST(SetupMenu, EscapeInATerminalEndsIt) {
  testing::TempDir dir;
  const std::vector<std::string> env = {"QUELT_MACHINE_DIR=" + (dir / "machine").string()};
  {
    PtyRun run(dir / "config", {"setup"}, env);
    ASSERT_TRUE(run.wait_for("What would you like to do?")) << run.seen();
    ASSERT_TRUE(run.wait_for("Get help from someone now")) << run.seen();
    run.type("\x1b");
    EXPECT_EQ(run.finish(), 1) << run.seen();
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "settings.json"));
  }
}

// Unattended setup where Tailscale's service is stopped and no supervisor
// sits beside the program: two items, no wait for a host, success.
// What remains for a person is reported and the command succeeds; the
// background service it couldn't start is a failure of its own step, and no
// unit that would start it at the next login is left.
TEST(SetupYes, ReportsWhatIsMissingAndFailsItsOwnStep) {
  testing::FakeTailscale tailscale;
  testing::TempDir dir;
  std::ofstream(tailscale.dir() / "fail-status") << "failed to connect to local tailscaled\n";
  const std::vector<std::string> env = {"QUELT_MACHINE_DIR=" + (dir / "machine").string(),
                                        "XDG_CONFIG_HOME=" + (dir / "xdg").string()};
  auto json = quelt(dir / "config", {"setup", "--yes", "--json"}, env);
  EXPECT_EQ(json.code, 1) << json.err;
  EXPECT_EQ(json.err, "Error: the [service] step failed; the report above says why\n");
  auto report = Json::parse(json.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["running"], false);
  EXPECT_TRUE(report["url"].is_null());
  ASSERT_EQ(report["needs"].size(), 2u) << json.out;
  EXPECT_EQ(report["needs"][0]["step"], "tailscale-start");
  EXPECT_EQ(report["needs"][1]["step"], "service");
  EXPECT_NE(report["needs"][1]["action"].get<std::string>().find("Couldn't install the background service: "),
            std::string::npos)
      << json.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "xdg" / "systemd" / "user" / "quelt.service"));
  EXPECT_FALSE(std::filesystem::exists(dir / "xdg" / "autostart" / "quelt.desktop"));

  auto text = quelt(dir / "config", {"setup", "--yes"}, env);
  EXPECT_EQ(text.code, 1) << text.err;
  EXPECT_TRUE(text.out.starts_with("Quelt " + std::string(kVersion) +
                                   " is installed; still needed:\n  - [tailscale-start] Tailscale is installed but "
                                   "its service isn't running. Start it, or run:   sudo systemctl start tailscaled\n"
                                   "  - [service] Couldn't install the background service: "))
      << text.out;
}

}  // namespace
}  // namespace quelt::viewer

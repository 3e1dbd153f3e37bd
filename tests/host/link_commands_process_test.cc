// Guest links, the token, access rules, settings and remote access from the
// command line, each command a child process of its own beside a running
// `quelt-host --test` on a configuration folder of the test's own; our own
// viewer redeems a link and signs in with the token the command chose.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "access/records.h"
#include "base/base64.h"
#include "base/runtime.h"
#include "base/text.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "state/host_key.h"
#include "tests/host/pty_run.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using Json = nlohmann::json;
using testing::run_to_exit;

// What the build tree's program says with no host: start one with the checkout's script.
bool not_running(const std::string& err) {
  return err.starts_with("Error: Quelt isn't running here. Start it (`/") &&
         err.ends_with("/scripts/run.sh`), then try again.\n");
}
constexpr const char* kBase = "https://svc.test";

// `quelt <args>` on the host's folder, the service at kBase and policy files beside it.
testing::Outcome quelt(const std::filesystem::path& config, std::vector<std::string> args,
                       std::vector<std::string> env = {}) {
  env.push_back("QUELT_CONFIG_DIR=" + config.string());
  env.push_back("QUELT_BASE=" + std::string(kBase) + "/");
  env.push_back("QUELT_POLICY_MACHINE_FILE=" + (config.parent_path() / "machine-policy.json").string());
  env.push_back("QUELT_POLICY_USER_FILE=" + (config.parent_path() / "user-policy.json").string());
  return run_to_exit(args, env, std::chrono::seconds(60));
}

void policy(const std::filesystem::path& config, const std::string& json) {
  std::ofstream(config.parent_path() / "machine-policy.json") << json;
}

class LinkCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace("XDG_RUNTIME_DIR", std::nullopt);
    viewer_env_.emplace("QUELT_CONFIG_DIR", viewer_dir_.path().string());
    runtime_ = std::move(Runtime::build(2).value());
  }
  Viewer spawn_viewer(const std::string& url) {
    auto target = parse_target(url);
    EXPECT_TRUE(target) << url;
    return viewer_spawn(*runtime_, *target);
  }
  std::optional<testing::ScopedEnv> env_, viewer_env_;
  testing::TempDir viewer_dir_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(LinkCommands, LinksForARunningHostAndTheDeviceThatCameIn) {
  Host host;
  std::ofstream(host.config() / "settings.json") << "{}";
  std::ofstream(host.config() / "support-remote-on") << "";
  host.start();

  // From anywhere: through the service, with the host's key.
  auto text = quelt(host.config(), {"link"});
  ASSERT_EQ(text.code, 0) << text.err;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(text.out, m, std::regex("\nhttps://svc\\.test/app/#r=([A-Za-z0-9_-]+)&l=([0-9a-f]{32})\n\n")))
      << text.out;
  auto point = base64::decode_url(m[1].str());
  ASSERT_TRUE(point);
  ASSERT_EQ(point->size(), 65u);
  {
    testing::ScopedEnv in_host("QUELT_CONFIG_DIR", host.config().string());
    auto key = host_key_load_or_create("host-key.pk8");
    ASSERT_TRUE(key);
    EXPECT_EQ(m[1].str(), key->public_b64url());
  }
  EXPECT_NE(slurp(host.config() / "access.json").find(token_sha256_hex(m[2].str())), std::string::npos);
  EXPECT_TRUE(
      text.out.ends_with("Gives that device 1 day of access (full control).\nSee who's in: quelt link --list "
                         "· cut off everyone: quelt link --revoke\n"))
      << text.out;
  EXPECT_EQ(slurp(host.config() / "remote" / "enabled"), "1");
  EXPECT_FALSE(std::filesystem::exists(host.config() / "support-remote-on"));

  auto json = quelt(host.config(), {"link", "--json", "--for", "1m"});
  ASSERT_EQ(json.code, 0) << json.err;
  auto parsed = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(parsed["grant_secs"], 300);
  EXPECT_NE(parsed["summary"].get<std::string>().find("5 minutes of access"), std::string::npos);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "link_expires", "grant_secs", "scope", "summary"}));

  // On the tailnet: the host's own address, and a device redeems it.
  std::filesystem::remove(host.config() / "remote" / "enabled");
  auto tailnet = quelt(host.config(), {"link", "--tailnet", "--view-only", "--for", "30m"});
  ASSERT_EQ(tailnet.code, 0) << tailnet.err;
  // The host's own address as its status file gives it, without the slash it ends in.
  std::string own = Json::parse(slurp(host.config() / "status.json"))["url"];
  ASSERT_TRUE(own.ends_with("/")) << own;
  own = std::regex_replace(own.substr(0, own.size() - 1), std::regex("[.]"), "\\.");
  ASSERT_TRUE(std::regex_search(tailnet.out, m, std::regex("\n(" + own + "/#l=[0-9a-f]{32})\n\n"))) << tailnet.out;
  EXPECT_NE(tailnet.out.find("Gives that device 30 minutes of access (view only).\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(host.config() / "remote" / "enabled"));

  auto none = quelt(host.config(), {"link", "--list"});
  EXPECT_EQ(none.out, "No devices have magic-link access.\n");
  Viewer guest = spawn_viewer(m[1].str());
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(guest.shared()->link_state.get()); }))
      << link_text(guest.shared()->link_state.get()) << host.log();
  auto list_json = quelt(host.config(), {"link", "--list", "--json"});
  ASSERT_EQ(list_json.code, 0) << list_json.err;
  auto passes = Json::parse(list_json.out)["passes"];
  ASSERT_EQ(passes.size(), 1u) << list_json.out;
  EXPECT_EQ(passes[0]["scope"]["view_only"], true);
  const std::string device = passes[0]["device"];
  auto list = quelt(host.config(), {"link", "--list"});
  EXPECT_EQ(list.out, passes[0]["id"].get<std::string>() + "  " + (device.empty() ? "A browser" : device) +
                          "  view only  30 minutes left\n\nCut one off: quelt link --revoke <id>\n");

  // Guest links turned off by the organization.
  policy(host.config(), R"({"GuestLinks": 0})");
  const std::string before = slurp(host.config() / "access.json");
  auto refused = quelt(host.config(), {"link", "--tailnet"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "Error: guest links (quelt link): turned off by your organization; ask your IT administrator\n");
  EXPECT_EQ(slurp(host.config() / "access.json"), before);
  policy(host.config(), "{}");

  // Without a host: a status file 6 seconds old, then none.
  host.stop();
  auto status = Json::parse(slurp(host.config() / "status.json"));
  status["updated"] = status["updated"].get<uint64_t>() - 6;
  std::ofstream(host.config() / "status.json") << status.dump(2);
  const std::string stored = slurp(host.config() / "access.json");
  for (int missing = 0; missing < 2; ++missing) {
    if (missing) std::filesystem::remove(host.config() / "status.json");
    auto stale = quelt(host.config(), {"link"});
    EXPECT_EQ(stale.code, 1);
    EXPECT_TRUE(not_running(stale.err)) << stale.err;
    EXPECT_EQ(stale.out, "");
    EXPECT_EQ(slurp(host.config() / "access.json"), stored);
  }
}

TEST_F(LinkCommands, TheTokenChosenHereLetsTheNextDeviceIn) {
  Host host;
  std::ofstream(host.config() / "settings.json") << "{}";
  host.start();
  const std::string old_token = slurp(host.config() / "token");

  {
    // Two entries that differ leave the token as it was.
    PtyRun run(host.config(), {"token", "--set"});
    ASSERT_TRUE(run.wait_for("New access token")) << run.seen();
    run.type("first-token-1234\r");
    ASSERT_TRUE(run.wait_for("Again, to confirm")) << run.seen();
    run.type("first-token-1235\r");
    EXPECT_EQ(run.finish(), 1);
    EXPECT_NE(run.seen().find("Error: the tokens don't match; nothing changed"), std::string::npos) << run.seen();
    EXPECT_EQ(run.seen().find("first-token"), std::string::npos) << "never echoed";
    EXPECT_EQ(slurp(host.config() / "token"), old_token);
  }
  {
    // A short entry shows the rule until it is long enough.
    PtyRun run(host.config(), {"token", "--set"});
    ASSERT_TRUE(run.wait_for("New access token")) << run.seen();
    run.type("short\r");
    ASSERT_TRUE(run.wait_for("use at least 12 characters")) << run.seen();
    run.type("-enough-now\r");
    ASSERT_TRUE(run.wait_for("Again, to confirm")) << run.seen();
    run.type("short-enough-now\r");
    EXPECT_EQ(run.finish(), 0) << run.seen();
    EXPECT_NE(run.seen().find("Token saved."), std::string::npos) << run.seen();
    EXPECT_EQ(run.seen().find("short-enough"), std::string::npos) << "never echoed";
    EXPECT_EQ(slurp(host.config() / "token"), "short-enough-now");
  }

  // Piped, with blanks around it.
  ProcessCommand piped;
  piped.program = testing::host_program().string();
  piped.args = {"token", "--set"};
  piped.env = {{"QUELT_CONFIG_DIR", host.config().string()}};
  piped.input = "  piped-token-0123456789 \n";
  piped.timeout = std::chrono::seconds(60);
  auto set = process_run(piped);
  ASSERT_TRUE(set && set->exit_code == 0) << (set ? set->err : set.message());
  EXPECT_EQ(set->out, "");
  EXPECT_EQ(set->err,
            "Token saved. The running host uses it for new connections right away; devices using the old token must "
            "sign in again.\n");
  EXPECT_EQ(slurp(host.config() / "token"), "piped-token-0123456789");

  Viewer with_new = spawn_viewer(host.address() + "#t=piped-token-0123456789");
  EXPECT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(with_new.shared()->link_state.get()); }))
      << link_text(with_new.shared()->link_state.get()) << host.log();
  Viewer with_old = spawn_viewer(host.address() + "#t=" + std::string(text::trim(old_token)));
  EXPECT_TRUE(wait_until([&] { return std::holds_alternative<LinkRefused>(with_old.shared()->link_state.get()); }))
      << link_text(with_old.shared()->link_state.get()) << host.log();
}

TEST(SettingsCommands, ConfigRemoteAccountAndFleet) {
  testing::TempDir dir;
  const auto config = dir / "config";
  std::filesystem::create_directories(config);

  policy(config, R"({"Relay": "https://relay.corp.example", "FileTransfer": 0})");
  auto listing = quelt(config, {"config"});
  ASSERT_EQ(listing.code, 0) << listing.err;
  EXPECT_NE(listing.out.find("\nrelay            https://relay.corp.example self-hosted remote-access server, e.g. "
                             "https://relay.example.com (managed by your organization)\n"),
            std::string::npos)
      << listing.out;
  EXPECT_TRUE(listing.out.ends_with(
      "\n\nAlso managed by your organization:\nfiles            off          sending and getting files\n"))
      << listing.out;
  std::ofstream(config / "settings.json") << "{\n  \"name\": \"desk\"\n}";
  auto pinned = quelt(config, {"config", "relay", "https://elsewhere.example"});
  EXPECT_EQ(pinned.code, 1);
  EXPECT_EQ(pinned.err,
            "Error: relay is managed by your organization (it's https://relay.corp.example); ask your IT "
            "administrator\n");
  EXPECT_EQ(slurp(config / "settings.json"), "{\n  \"name\": \"desk\"\n}");
  auto scim = quelt(config, {"config", "scim-token", "new"});
  ASSERT_EQ(scim.code, 0) << scim.err;
  const std::string token = slurp(config / "scim-token");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(scim.out, "scim-token = (set)\nSCIM token: " + std::string(text::trim(token)) +
                          "\nIn your identity provider: base URL <this computer's https address>/scim/v2, bearer "
                          "token as above.\n");
  EXPECT_EQ(quelt(config, {"config", "bind"}).out, "0.0.0.0\n");

  // Remote access, by the marker and then by policy.
  policy(config, "{}");
  EXPECT_EQ(quelt(config, {"remote"}).out, "Remote access is off (quelt remote on, or quelt link).\n");
  EXPECT_EQ(quelt(config, {"remote", "on"}).out, "Remote access is on. Make a link with: quelt link\n");
  EXPECT_EQ(quelt(config, {"remote", "status"}).out, "Remote access is on (quelt remote off to stop).\n");
  policy(config, R"({"ReachFromAnywhere": 0})");
  EXPECT_EQ(quelt(config, {"remote"}).out, "Remote access is off (quelt remote on, or quelt link).\n");
  auto refused = quelt(config, {"remote", "on"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: remote is managed by your organization (it's off); ask your IT administrator\n");
  EXPECT_EQ(quelt(config, {"remote", "off"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(config / "remote" / "enabled"));

  // Account and fleet: without the service, the account needs a sign-in
  // and reporting still switches.
  auto list = quelt(config, {"account", "list", "--json"});
  EXPECT_EQ(list.code, 1);
  EXPECT_EQ(list.err, "Error: Not signed in. Sign in with: quelt account sign-in\n");
  EXPECT_EQ(quelt(config, {"account", "sign-out", "--json"}).out, "Signed out.\n");
  auto on = quelt(config, {"fleet", "on"});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_NE(on.out.find("\nNot sent yet: "), std::string::npos) << on.out;
  EXPECT_EQ(quelt(config, {"fleet", "--json"}).out, "{\"enabled\":true,\"last_sent_secs_ago\":null}\n");
  auto off = quelt(config, {"fleet", "off"});
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out,
            "Stopped. (Couldn't reach quelt.example.net to delete what was sent; it goes when you run quelt account "
            "remove.)\n");
  auto manage = quelt(config, {"fleet", "manage"});
  EXPECT_EQ(manage.err, "Error: remote access is off, and actions arrive over it. Turn it on with: quelt remote on\n");
}

}  // namespace
}  // namespace quelt::viewer

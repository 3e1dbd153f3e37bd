// `quelt config` over a configuration folder and policy files of the
// test's own.
#include "cli/config_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "settings/firewall_scope.h"
#include "settings/forward_address.h"
#include "settings/side_files.h"
#include "state/status.h"
#include "testing/config_env.h"

namespace quelt::cli {
namespace {

struct ConfigRun {
  std::string out;
  Result<void> result;
};

// No firewalld: the follow-up of `bind` has nothing to say.
ListenScopeOps no_firewall() {
  ListenScopeOps ops = listen_scope_ops_default();
  ops.managed = [] { return false; };
  return ops;
}

ConfigRun config(std::optional<std::string> key = std::nullopt, std::optional<std::string> value = std::nullopt,
                 const ListenScopeOps& firewall = no_firewall()) {
  ConfigRun run;
  run.result = config_command(
      key, value, [&](std::string_view t) { run.out += t; }, firewall);
  return run;
}

// firewalld of the test's own: the rules of one program, changed only by
// the scripted pkexec (or directly as root) to what the saved scope asks.
struct ScriptedFirewall {
  const std::filesystem::path exe = "/opt/quelt/bin/quelt";
  std::vector<FirewallRule> rules{FirewallRule{"/opt/quelt/bin/quelt", "Quelt", "any"}};
  bool root = false;
  bool pkexec_works = true;
  int asked = 0;

  void bring_in_line() {
    rules.clear();
    auto scope = firewall_scope_from_bind();
    if (!scope || *scope == FirewallScope::Loopback) return;
    FirewallRule r{exe.string(), "Quelt", "any"};
    if (*scope == FirewallScope::Tailscale) r.remote = "100.64.0.0/10,fd7a:115c:a1e0::/48";
    rules.push_back(r);
  }
  ListenScopeOps ops() {
    ListenScopeOps o;
    o.exe = [this]() -> Result<std::filesystem::path> { return exe; };
    o.scope = [] { return firewall_scope_from_bind(); };
    o.managed = [] { return true; };
    o.elevated = [this] { return root; };
    o.save = [this](const std::filesystem::path&, FirewallScope) {
      bring_in_line();
      return true;
    };
    o.apply_elevated = [this](const std::filesystem::path&) {
      ++asked;
      if (pkexec_works) bring_in_line();
    };
    o.rules = [this]() -> Result<std::vector<FirewallRule>> { return rules; };
    return o;
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// Every description of the listing, in its order.
const char* const kDescriptions[] = {
    "on/off: ask before a guest (magic link) connects",
    "on/off: ask before anyone connects",
    "on/off: anyone on this tailnet connects without the token, as a guest",
    "on/off: computers on the same network find this one, and can ask to connect",
    ("on/off: your quelt.example.net account's passkey can open this computer (once it's pinned here by quelt "
     "account add)"),
    "on/off: record every session",
    "folder for recordings",
    "on/off: blank this screen and block local input while viewed",
    "on/off: use HEVC when every viewer supports it (this build encodes H.264 only, so it changes nothing)",
    "on/off: stay awake with the lid closed while on power (laptops: closing the lid does nothing while plugged in)",
    "on/off: your own agents (quelt mcp) may run shell commands here, not just use the screen",
    "on/off: AI agents on other devices may ask to use this computer (quelt agents)",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text in two pieces
    "comma-separated ports owner devices may open, e.g. 3000,8888; each app is reached at this computer's address "
    "on its port plus 10000 (3000 at :13000; from 55536 on, minus 10000), its way in /fwd/PORT/",
    "listen addresses, comma-separated (or tailscale); default 0.0.0.0; applies on restart",
    "name shown in the viewer",
    "viewer accent colour, e.g. #ff8800",
    "self-hosted remote-access server, e.g. https://relay.example.com",
    "more names this computer is opened at, e.g. desk.example.com or .example.com (behind your own proxy)",
    "sites whose pages may call this computer, e.g. https://app.example.com",
    "single sign-on provider, e.g. https://accounts.google.com",
    "the OAuth client id registered with that provider",
    "its client secret (stored separately, owner-only)",
    "who may sign in: emails or @domain, comma-separated",
    "tailnet devices must carry one of these tags, e.g. tag:trusted",
    "allowed operating systems, e.g. macos,ios,windows",
    "oldest browser major version let in, e.g. 120 (0: any)",
    "on/off: passkey links need Face ID, Touch ID or a PIN",
    "full or view-only: what SSO users may do (quelt acl for more)",
    "directory sign-in server, ldaps://… or ldap://… (StartTLS)",
    "bind DN with {user}, e.g. uid={user},ou=people,dc=example,dc=com",
    "or: where to search for the user, e.g. dc=example,dc=com",
    "search filter with {user}, default (|(uid={user})(mail={user}))",
    "account to search with (default anonymous)",
    "its password (stored separately, owner-only)",
    "attribute listing a user's groups (default memberOf)",
    "bearer token for SCIM provisioning; new makes one",
};

TEST(ConfigCommand, TheListingHas36LinesInColumns) {
  testing::ConfigEnv env;
  auto run = config();
  ASSERT_TRUE(run.result) << run.result.message();
  const auto listed = lines(run.out);
  ASSERT_EQ(listed.size(), 36u) << run.out;
  for (size_t i = 0; i < 36; ++i) EXPECT_TRUE(listed[i].ends_with(std::string(" ") + kDescriptions[i])) << listed[i];
  EXPECT_EQ(listed[0], "ask-guests       off          on/off: ask before a guest (magic link) connects");
  EXPECT_EQ(listed[13].substr(0, 30), "bind             0.0.0.0      ");
  // A key wider than its column pushes the rest along.
  EXPECT_EQ(listed[26],
            "posture-require-passkey-uv off          on/off: passkey links need Face ID, Touch ID or a PIN");
}

TEST(ConfigCommand, WideAndNonAsciiValuesPushTheLineRight) {
  testing::ConfigEnv env;
  ASSERT_TRUE(config("name", "Ünïcødé desk").result);
  ASSERT_TRUE(config("recordings-dir", "/srv/recordings/of/this/desk").result);
  const auto listed = lines(config().out);
  EXPECT_EQ(listed[14], "name             Ünïcødé desk name shown in the viewer");
  EXPECT_EQ(listed[6], "recordings-dir   /srv/recordings/of/this/desk folder for recordings");
}

TEST(ConfigCommand, PoliciesMarkTheirSettingsAndTheRestComeAfter) {
  testing::ConfigEnv env;
  env.machine_policy(R"({"Relay": "https://relay.corp.example", "FileTransfer": 0, "ReachFromAnywhere": 1})");
  auto run = config();
  ASSERT_TRUE(run.result);
  const auto listed = lines(run.out);
  ASSERT_EQ(listed.size(), 40u) << run.out;
  EXPECT_EQ(
      listed[16],
      "relay            https://relay.corp.example self-hosted remote-access server, e.g. https://relay.example.com "
      "(managed by your organization)");
  EXPECT_EQ(listed[36], "");
  EXPECT_EQ(listed[37], "Also managed by your organization:");
  EXPECT_EQ(listed[38], "remote           on           reach this computer from anywhere (quelt remote)");
  EXPECT_EQ(listed[39], "files            off          sending and getting files");

  // A pinned key is refused and nothing is written.
  env.write_config("settings.json", "{}");
  const std::string before = env.read("settings.json");
  auto pinned = config("relay", "https://other.example");
  ASSERT_FALSE(pinned.result);
  EXPECT_EQ(pinned.result.message(),
            "relay is managed by your organization (it's https://relay.corp.example); ask your IT administrator");
  EXPECT_EQ(env.read("settings.json"), before);
  EXPECT_EQ(pinned.out, "");
}

TEST(ConfigCommand, ShowAndSet) {
  testing::ConfigEnv env;
  EXPECT_EQ(config("bind").out, "0.0.0.0\n");
  auto set = config("bind", "127.0.0.1, ::1");
  ASSERT_TRUE(set.result) << set.result.message();
  EXPECT_EQ(set.out, "bind = 127.0.0.1,::1\n");
  EXPECT_EQ(config("bind").out, "127.0.0.1,::1\n");
  auto unknown = config("colour");
  EXPECT_EQ(unknown.result.message(), "unknown setting colour; see quelt config");
  EXPECT_EQ(config("colour", "red").result.message(), "unknown setting colour; see quelt config");
  auto invalid = config("ask-guests", "maybe");
  EXPECT_FALSE(invalid.result);
  EXPECT_EQ(invalid.out, "");
}

TEST(ConfigCommand, NarrowingBindNarrowsTheFirewallRule) {
  testing::ConfigEnv env;
  ScriptedFirewall fw;
  auto set = config("bind", "127.0.0.1", fw.ops());
  ASSERT_TRUE(set.result) << set.result.message();
  EXPECT_EQ(set.out, "bind = 127.0.0.1\nThe inbound firewall rule was removed; Quelt only listens on this computer.\n");
  EXPECT_TRUE(fw.rules.empty());
  EXPECT_EQ(fw.asked, 1);

  // Already in line: nothing asked, nothing said.
  set = config("bind", "::1", fw.ops());
  EXPECT_EQ(set.out, "bind = ::1\n");
  EXPECT_EQ(fw.asked, 1);

  set = config("bind", "tailscale", fw.ops());
  EXPECT_EQ(set.out, "bind = tailscale\nThe firewall rule now allows only 100.64.0.0/10 and fd7a:115c:a1e0::/48.\n");
  ASSERT_EQ(fw.rules.size(), 1u);
  EXPECT_EQ(fw.rules[0].remote, "100.64.0.0/10,fd7a:115c:a1e0::/48");

  // The password refused: the rule stays open and the sentence says how to fix it.
  fw.pkexec_works = false;
  set = config("bind", "0.0.0.0", fw.ops());
  EXPECT_EQ(set.out,
            "bind = 0.0.0.0\nThe firewall rule was not changed. Run `quelt setup` to allow Quelt through the "
            "firewall.\n");

  fw.root = true;
  set = config("bind", "0.0.0.0", fw.ops());
  EXPECT_EQ(set.out, "bind = 0.0.0.0\nThe firewall rule allows connections from your other devices.\n");
  EXPECT_EQ(fw.asked, 3);
}

TEST(ListenScope, WithoutPkexecTheSentenceNamesTheCommand) {
  testing::ConfigEnv env;
  ScriptedFirewall fw;
  auto ops = fw.ops();
  ASSERT_TRUE(config("bind", "127.0.0.1").result);
  EXPECT_EQ(firewall_apply_listen_scope(ops, false),
            "The firewall rule was not changed. Run `quelt setup` to remove the inbound allow.");
  EXPECT_EQ(fw.asked, 0);
  ops.rules = []() -> Result<std::vector<FirewallRule>> { return make_error("no listing"); };
  EXPECT_EQ(firewall_apply_listen_scope(ops, false),
            "The firewall rule was not changed. Run `quelt setup` to remove the inbound allow.");
  ops.managed = [] { return false; };
  EXPECT_EQ(firewall_apply_listen_scope(ops, true), std::nullopt);
  auto root = fw.ops();
  root.elevated = [] { return true; };
  root.save = [](const std::filesystem::path&, FirewallScope) { return false; };
  EXPECT_EQ(firewall_apply_listen_scope(root, true), "Couldn't update the firewall rule.");
  root.exe = []() -> Result<std::filesystem::path> { return make_error("gone"); };
  EXPECT_EQ(firewall_apply_listen_scope(root, true), std::nullopt);
}

TEST(ConfigCommand, TheScimTokenIsShownOnlyWhenMadeHere) {
  testing::ConfigEnv env;
  auto made = config("scim-token", "new");
  ASSERT_TRUE(made.result) << made.result.message();
  auto token = settings_read_scim_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(made.out, "scim-token = (set)\nSCIM token: " + *token +
                          "\nIn your identity provider: base URL <this computer's https address>/scim/v2, bearer "
                          "token as above.\n");
  EXPECT_EQ(config("scim-token").out, "(set)\n");
  auto chosen = config("scim-token", "0123456789abcdef");
  ASSERT_TRUE(chosen.result);
  EXPECT_EQ(chosen.out, "scim-token = (set)\n");
  EXPECT_EQ(config().out.find("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace quelt::cli

namespace quelt::cli {
namespace {

// The running host's status names the TCP ports it serves: an app reached
// at one of them is refused; its UDP WebTransport port is no clash.
TEST(ConfigCommand, ForwardPortsMeetTheRunningHostsTcpPorts) {
  testing::ConfigEnv env;
  Status status;
  status.pid = static_cast<uint32_t>(::getpid());
  status.updated = static_cast<uint64_t>(std::time(nullptr));
  status.url = "http://127.0.0.1:41201/";
  status.tcp_ports = {41201, 41443};
  env.write_config("status.json", status_file_text(status));
  auto clash = config("forward-ports", "23101,31443");
  ASSERT_FALSE(clash.result);
  EXPECT_EQ(clash.result.message(), "31443 would be reached at port 41443, one of the running host's ports");
  // 31862 lands on 41862, where the host serves no TCP (its WebTransport port, say): no clash.
  EXPECT_TRUE(config("forward-ports", "23101,31862").result);
  forward_own_ports_set({});
}

}  // namespace
}  // namespace quelt::cli

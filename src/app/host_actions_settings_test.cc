// Settings, the two switches, the listen scope's firewall answers and the
// shared look-ups, on a configuration folder and policy files of the test's
// own, with fake Tailscale and firewall follow-ups.
#include "app/host_actions_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "agents/test_env.h"
#include "app/host_actions_computer.h"
#include "base/ip.h"
#include "platform/firewall.h"
#include "policy/managed.h"
#include "settings/store.h"
#include "testing/fake_tailscale.h"
#include "testing/free_port.h"
#include "viewer/machine.h"

namespace quelt::app {
namespace {

namespace fs = std::filesystem;

TEST(AppSetting, BindRunsTheFollowUpAndItsAnswerIsTheResult) {
  testing::ConfigEnv env;
  int calls = 0;
  std::optional<std::string> answer;
  const ListenScopeFollowUp follow_up = [&]() -> std::optional<std::string> {
    ++calls;
    // The follow-up reads the saved value, so the save came first.
    EXPECT_NE(env.read("settings.json").find("100.64.0.1"), std::string::npos);
    return answer;
  };

  auto quiet = app_setting_set("bind", "100.64.0.1", follow_up);
  ASSERT_TRUE(quiet) << quiet.message();
  EXPECT_EQ(*quiet, "");
  EXPECT_EQ(calls, 1);

  answer = "The firewall rule now allows only 100.64.0.0/10 and fd7a:115c:a1e0::/48.";
  auto told = app_setting_set("bind", "100.64.0.1", follow_up);
  ASSERT_TRUE(told) << told.message();
  EXPECT_EQ(*told, *answer);

  // Other keys never touch the firewall.
  ASSERT_TRUE(app_setting_set("privacy", "on", follow_up));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(settings_load().privacy, true);
}

TEST(AppSetting, AFailedRuleUpdateIsAnErrorAndTheSettingStaysSaved) {
  testing::ConfigEnv env;
  const ListenScopeFollowUp failing = [] { return std::optional<std::string>(std::string(kFirewallUpdateFailed)); };
  auto r = app_setting_set("bind", "127.0.0.1", failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Couldn't update the firewall rule.");
  EXPECT_NE(env.read("settings.json").find("127.0.0.1"), std::string::npos);
}

TEST(AppSetting, APinnedPolicyRefusesOtherValuesOnly) {
  testing::ConfigEnv env;
  env.machine_policy(R"({"PrivacyScreen": "on"})");
  const ManagedPolicies policies = policy_read_managed();
  EXPECT_TRUE(policy_check_setting(policies, "privacy", "yes"));
  EXPECT_TRUE(policy_check_setting(policies, "privacy", "ON"));
  auto off = policy_check_setting(policies, "privacy", "off");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.message(), "privacy is managed by your organization (it's on); ask your IT administrator");
  EXPECT_FALSE(policy_check_setting(policies, "privacy", "maybe"));
  // Keys outside the twelve are never refused here.
  EXPECT_TRUE(policy_check_setting(policies, "bind", "0.0.0.0"));

  int calls = 0;
  auto refused = app_setting_set("privacy", "off", [&] {
    ++calls;
    return std::optional<std::string>();
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), off.message());
  EXPECT_EQ(env.read("settings.json").find("\"privacy\": false"), std::string::npos);
  EXPECT_EQ(calls, 0);
}

TEST(AppSwitches, RemoteOffTwiceAndOnWritesTheMarker) {
  testing::ConfigEnv env;
  const fs::path marker = env.config() / "remote" / "enabled";
  env.write_config("support-remote-on", "1");
  for (int i = 0; i < 2; ++i) {
    auto off = app_remote_switch(false);
    ASSERT_TRUE(off) << off.message();
    EXPECT_EQ(*off, "Remote access is off. Links made to work from anywhere stop within seconds.");
  }
  EXPECT_EQ(env.read("support-remote-on"), "<missing>");
  auto on = app_remote_switch(true);
  ASSERT_TRUE(on) << on.message();
  EXPECT_EQ(*on, "Remote access is on. Links can now work from any network.");
  EXPECT_EQ(env.read("remote/enabled"), "1");

  env.machine_policy(R"({"ReachFromAnywhere": "on"})");
  auto pinned = app_remote_switch(false);
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.message(), "remote is managed by your organization (it's on); ask your IT administrator");
  EXPECT_TRUE(fs::exists(marker));
}

struct timespec mtime_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

TEST(AppSwitches, AgentsOnWhenOnWritesNothing) {
  testing::AgentsEnv env;
  auto on = app_agents_switch(true);
  ASSERT_TRUE(on) << on.message();
  EXPECT_EQ(*on, "Agents can ask to use this computer.");
  EXPECT_TRUE(env.stored().enabled);
  const auto before = mtime_of(env.store());
  const ino_t inode = env.inode();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(app_agents_switch(true));
  const auto after = mtime_of(env.store());
  EXPECT_EQ(env.inode(), inode);
  EXPECT_EQ(before.tv_sec, after.tv_sec);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);
}

TEST(AppSwitches, AgentsPolicyOffRefusesAndMakesNoFile) {
  testing::AgentsEnv env;
  env.machine_policy(R"({"Agents": "off"})");
  auto on = app_agents_switch(true);
  ASSERT_FALSE(on);
  EXPECT_NE(on.message().find("ask your IT administrator"), std::string::npos) << on.message();
  EXPECT_FALSE(fs::exists(env.store()));
}

TEST(AppSwitches, AgentsOffWhilePublishedUnpublishesAndReportsItsFailure) {
  testing::AgentsEnv env;
  oauth::Store published;
  published.enabled = true;
  published.is_public = true;
  {
    testing::FakeTailscale ts;
    env.write_store(published);
    auto off = app_agents_switch(false);
    ASSERT_TRUE(off) << off.message();
    EXPECT_EQ(*off, "Agents from other devices are refused, and nothing is published. Their grants are kept.");
    EXPECT_NE(ts.calls().find("funnel --https=8443 off"), std::string::npos) << ts.calls();
    EXPECT_FALSE(env.stored().enabled);
    EXPECT_FALSE(env.stored().is_public);
    // Not published any more: Tailscale isn't asked again.
    const std::string calls = ts.calls();
    ASSERT_TRUE(app_agents_switch(false));
    EXPECT_EQ(ts.calls(), calls);
  }
  // Without Tailscale the withdrawal fails, and the switch says off all the same.
  env.write_store(published);
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path().string());
  auto off = app_agents_switch(false);
  ASSERT_FALSE(off);
  EXPECT_NE(off.message().find("tailscale"), std::string::npos) << off.message();
  EXPECT_FALSE(env.stored().enabled);
}

TEST(AppAgents, PublicOffAndGoneClients) {
  testing::AgentsEnv env;
  {
    testing::FakeTailscale ts;
    auto off = agents_set_public_from_app(false);
    ASSERT_TRUE(off) << off.message();
    EXPECT_EQ(*off, "Agents can only reach this computer from your tailnet.");
    EXPECT_NE(ts.calls().find("funnel --https=8443 off"), std::string::npos) << ts.calls();
  }
  oauth::Store store;
  store.enabled = false;
  env.write_store(store);
  auto refused = agents_set_public_from_app(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Agents from other devices are off. Turn them on first: quelt agents on");

  auto gone = agent_client_install("no-such-client");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), "that app is gone");

  store.clients.push_back(testing::make_client("c1", 1));
  env.write_store(store);
  auto installed = agent_client_install("c1");
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_EQ(*installed, "Agent c1 can use this computer unattended. Uninstall it any time.");
}

TEST(AppWake, AnUnknownNameSendsNothingAndSaysSo) {
  testing::ConfigEnv env;
  auto r = wake_computer("office");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message().rfind("no MAC address known for office", 0), 0u) << r.message();
}

// What the firewall rules of this program answer for each listen scope.
TEST(ListenScope, RulesInScope) {
  const fs::path program = "/opt/quelt/bin/quelt-host";
  auto rule = [&](std::string name, std::string remote, int profiles = 2) {
    FirewallRule r;
    r.program = program.string();
    r.name = std::move(name);
    r.remote = std::move(remote);
    r.profiles = profiles;
    return r;
  };
  using Rules = std::vector<FirewallRule>;
  FirewallRule disabled = rule("Quelt", "*");
  disabled.enabled = false;
  FirewallRule other_program = rule("Quelt", "*");
  other_program.program = "/usr/bin/other";
  struct Case {
    const char* what;
    Result<Rules> rules;
    FirewallScope scope;
    bool in_scope;
  };
  const Case cases[] = {
      {"no rule, loopback", Rules{}, FirewallScope::Loopback, true},
      {"a rule, loopback", Rules{rule("Quelt", "*")}, FirewallScope::Loopback, false},
      {"another program's rule, loopback", Rules{other_program}, FirewallScope::Loopback, true},
      {"padded name, private, *", Rules{rule(" quelt ", "*")}, FirewallScope::Any, true},
      {"any in capitals", Rules{rule("QUELT", "Any")}, FirewallScope::Any, true},
      {"empty remote", Rules{rule("Quelt", "  ")}, FirewallScope::Any, true},
      {"profiles 6", Rules{rule(" quelt ", "*", 6)}, FirewallScope::Any, false},
      {"two rules", Rules{rule("Quelt", "*"), rule("quelt", "*")}, FirewallScope::Any, false},
      {"disabled", Rules{disabled}, FirewallScope::Any, false},
      {"other name only", Rules{rule("Quelt host", "*")}, FirewallScope::Any, false},
      {"tailnet, any wanted", Rules{rule("Quelt", "100.64.0.0/10,fd7a:115c:a1e0::/48")}, FirewallScope::Any, false},
      {"tailnet in other forms, repeated",
       Rules{rule("Quelt", "fd7a:115c:a1e0::/48, 100.64.0.0/255.192.0.0,FD7A:115C:A1E0::/48")},
       FirewallScope::Tailscale, true},
      {"tailnet with a third address", Rules{rule("Quelt", "100.64.0.0/10,fd7a:115c:a1e0::/48,192.168.1.0/24")},
       FirewallScope::Tailscale, false},
      {"tailnet half", Rules{rule("Quelt", "100.64.0.0/10")}, FirewallScope::Tailscale, false},
      {"*, tailnet wanted", Rules{rule("Quelt", "*")}, FirewallScope::Tailscale, false},
      {"listing failed, any", Result<Rules>(make_error("firewall-cmd failed")), FirewallScope::Any, false},
      {"listing failed, loopback", Result<Rules>(make_error("firewall-cmd failed")), FirewallScope::Loopback, false},
  };
  for (const auto& c : cases) EXPECT_EQ(firewall_rule_in_scope(c.rules, program, c.scope), c.in_scope) << c.what;
}

TEST(SharedLookups, ResolveOverrideNeedsANameAndAnAddress) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> name;  // none: no override
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},          {"desk", std::nullopt},    {"desk=", std::nullopt},
      {"desk=not-an-address", std::nullopt}, {"desk=10.1.2.3", "desk"}, {"desk=fd00::1", "desk"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("QUELT_VIEWER_RESOLVE", c.value);
    auto pin = viewer::resolve_overrides_env();
    EXPECT_EQ(pin.has_value(), c.name.has_value()) << c.value.value_or("(unset)");
    if (pin && c.name) {
      EXPECT_EQ(pin->name, *c.name);
    }
  }
}

TEST(SharedLookups, AComputerThatDoesntAnswerOpensAtItsLastAddress) {
  // Nobody listens on the port: both candidates fail at once.
  const uint16_t port = testing::free_port();
  EXPECT_EQ(computer_url_resolve("http://127.0.0.1:" + std::to_string(port) + "//"),
            "http://127.0.0.1:" + std::to_string(port) + "/");
  testing::ScopedEnv pin("QUELT_VIEWER_RESOLVE", "desk=127.0.0.1");
  EXPECT_EQ(computer_url_resolve("desk"), "https://desk:8080/");
  EXPECT_EQ(computer_url_resolve("desk", ip_parse("127.0.0.1")), "https://desk:8080/");
}

}  // namespace
}  // namespace quelt::app

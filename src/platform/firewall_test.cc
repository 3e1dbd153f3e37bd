#include "platform/firewall.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Firewall, ScopeWords) {
  EXPECT_EQ(firewall_scope_parse(" loopback "), FirewallScope::Loopback);
  EXPECT_EQ(firewall_scope_parse("Loopback"), std::nullopt);
  EXPECT_EQ(firewall_scope_parse("Loopback", "tailscale"), FirewallScope::Tailscale);
  EXPECT_EQ(firewall_scope_parse(std::nullopt, "any"), FirewallScope::Any);
  EXPECT_EQ(firewall_scope_word(FirewallScope::Tailscale), "tailscale");
}

TEST(Firewall, RemoteNormalisationAndMatching) {
  const struct {
    const char* remote;
    bool any;
    bool tailscale;
  } cases[] = {
      {"*", true, false},
      {" Any ", true, false},
      {"", true, false},
      {"100.64.0.0/255.192.0.0,fd7a:115c:a1e0::/48", false, true},
      {"fd7a:115c:a1e0:0:0:0:0:0/48, 100.64.0.0/10", false, true},
      {"100.64.0.0-100.127.255.255,FD7A:115C:A1E0::/48,100.64.0.0/10", false, true},
      {"100.64.0.0/10", false, false},
      {"LocalSubnet", false, false},
      {"100.64.0.0/10,fd7a:115c:a1e0::/48,10.0.0.0/8", false, false},
      {"fd7a:115c:a1e0::1/48,100.64.0.0/10", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firewall_remote_matches(FirewallScope::Any, c.remote), c.any) << c.remote;
    EXPECT_EQ(firewall_remote_matches(FirewallScope::Tailscale, c.remote), c.tailscale) << c.remote;
    EXPECT_FALSE(firewall_remote_matches(FirewallScope::Loopback, c.remote));
  }
  EXPECT_EQ(firewall_normalize_remote(" 10.0.0.0/8 "), "10.0.0.0/8");
}

TEST(Firewall, RuleChecks) {
  const fs::path me = "/opt/quelt/bin/quelt-host";
  FirewallRule allow{me.string(), "Quelt", "any"};
  FirewallRule block{me.string(), "other", "any", kFirewallPrivateProfile, true, true, false};
  FirewallRule elsewhere{"/usr/bin/quelt-host", "Quelt", "any"};
  FirewallRule disabled{me.string(), "x", "any", kFirewallPrivateProfile, false};
  FirewallRule outbound{me.string(), "x", "any", kFirewallPrivateProfile, true, false};
  FirewallRule spaced{me.string(), " QUELT ", "any"};
  FirewallRule unnamed{"/usr/bin/ssh", "  ", "any"};

  using Rules = std::vector<FirewallRule>;
  EXPECT_EQ(firewall_rule_state(Rules{allow, block}, me), FirewallRuleState::Blocked);
  EXPECT_EQ(firewall_rule_state(Rules{disabled, outbound, elsewhere}, me), FirewallRuleState::NoRule);
  EXPECT_EQ(firewall_rule_state(Rules{allow}, me), FirewallRuleState::Allowed);
  EXPECT_EQ(firewall_rule_state(Result<Rules>(make_error("no")), me), FirewallRuleState::Unknown);
  EXPECT_EQ(firewall_rule_present(Rules{spaced}, me), true);
  EXPECT_EQ(firewall_rule_present(Rules{elsewhere}, me), false);
  EXPECT_EQ(firewall_rule_present(Result<Rules>(make_error("no")), me), std::nullopt);
  EXPECT_EQ(firewall_other_allow_names(Rules{allow, unnamed, block, disabled}), std::vector<std::string>{"(unnamed)"});
  // Paths compare exactly on this system.
  EXPECT_FALSE(firewall_same_program("/OPT/quelt/bin/quelt-host", me));
  EXPECT_EQ(firewalld_service_name(me).size(), 14u);
  EXPECT_EQ(firewalld_service_name(me).rfind("quelt-", 0), 0u);
  EXPECT_NE(firewalld_service_name(me), firewalld_service_name("/usr/bin/quelt-host"));
}

// An in-memory firewall: rules as records, every change counted.
class FakeFirewall : public FirewallBackend {
 public:
  std::vector<FirewallRule> rules;
  bool listing_fails = false;
  bool remove_fails = false;
  bool add_fails = false;
  bool running = true;
  bool dropping = false;
  std::vector<std::string> calls;

  bool managed() override { return running; }
  bool inbound_dropped() override { return dropping; }
  Result<std::vector<FirewallRule>> list() override {
    if (listing_fails) return make_error("no listing");
    return rules;
  }
  void add(const fs::path& p, FirewallScope s) override {
    calls.push_back("add " + std::string(firewall_scope_word(s)));
    if (add_fails) return;
    rules.push_back({p.string(), "Quelt", s == FirewallScope::Any ? "any" : "100.64.0.0/10,fd7a:115c:a1e0::/48"});
  }
  void change(const fs::path& p, FirewallScope s) override {
    calls.push_back("change " + std::string(firewall_scope_word(s)));
    for (auto& r : rules) {
      if (firewall_same_program(r.program, p) && firewall_rule_is_ours(r)) {
        r.remote = s == FirewallScope::Any ? "any" : "100.64.0.0/10,fd7a:115c:a1e0::/48";
        r.profiles = kFirewallPrivateProfile;
      }
    }
  }
  void remove(const fs::path& p) override {
    calls.push_back("remove");
    if (remove_fails) return;
    std::erase_if(rules, [&](const FirewallRule& r) { return firewall_same_program(r.program, p) && firewall_rule_is_ours(r); });
  }
  FirewallPorts ports() const override { return {8080, 4433}; }
};

class FirewallApply : public ::testing::Test {
 protected:
  testing::TempDir dir;
  const fs::path me = "/opt/quelt/bin/quelt-host";
  void SetUp() override { firewall_paths_override(dir / "log" / "firewall.log", dir / "etc"); }
  void TearDown() override { firewall_paths_override(std::nullopt, std::nullopt); }
  std::string log() const { return slurp(dir / "log" / "firewall.log"); }
};

TEST_F(FirewallApply, EachStartingPointGetsItsCommands) {
  const FirewallRule other_program{"/usr/bin/quelt-host", "Quelt", "any"};
  const FirewallRule mine{me.string(), "Quelt", "LocalSubnet", 3};
  const struct {
    const char* name;
    std::vector<FirewallRule> rules;
    FirewallScope scope;
    std::vector<std::string> calls;
  } cases[] = {
      {"none", {other_program}, FirewallScope::Any, {"add any"}},
      {"one to change", {mine}, FirewallScope::Tailscale, {"change tailscale"}},
      {"domain and private profiles", {FirewallRule{me.string(), "Quelt", "any", 3}}, FirewallScope::Any, {"change any"}},
      {"two", {mine, mine}, FirewallScope::Any, {"remove", "add any"}},
      {"loopback without a rule", {}, FirewallScope::Loopback, {"remove"}},
  };
  for (const auto& c : cases) {
    FakeFirewall fw;
    fw.rules = c.rules;
    EXPECT_TRUE(firewall_apply(fw, me, c.scope)) << c.name;
    EXPECT_EQ(fw.calls, c.calls) << c.name;
    EXPECT_TRUE(firewall_rule_in_scope(fw.list(), me, c.scope)) << c.name;
    // The other program's rule stays.
    EXPECT_EQ(firewall_rule_present(fw.list(), "/usr/bin/quelt-host"), c.name == std::string("none")) << c.name;
  }
  EXPECT_EQ(log(), "");
}

TEST_F(FirewallApply, FailuresAreLogged) {
  FakeFirewall listing;
  listing.listing_fails = true;
  EXPECT_FALSE(firewall_apply(listing, me, FirewallScope::Any));
  FakeFirewall survivors;
  survivors.rules = {{me.string(), "Quelt", "any"}, {me.string(), "quelt", "any"}};
  survivors.remove_fails = true;
  EXPECT_FALSE(firewall_apply(survivors, me, FirewallScope::Any));
  EXPECT_EQ(survivors.calls, std::vector<std::string>{"remove"});
  FakeFirewall no_add;
  no_add.rules = survivors.rules;
  no_add.add_fails = true;
  EXPECT_FALSE(firewall_apply_and_save(no_add, me, FirewallScope::Any));
  EXPECT_EQ(log(),
            "Couldn't list the firewall rules, so the Quelt rule was left unchanged.\n"
            "Couldn't remove the extra Quelt firewall rules, so they were left unchanged.\n"
            "Removed the extra Quelt firewall rules, but couldn't add the new one.\n"
            "Couldn't update the Quelt firewall rule.\n");
  EXPECT_FALSE(fs::exists(firewall_scope_path()));
}

TEST_F(FirewallApply, WithoutFirewalldOnlyADroppingInputHookStopsIt) {
  FakeFirewall open;
  open.running = false;
  EXPECT_TRUE(firewall_apply(open, me, FirewallScope::Tailscale));
  FakeFirewall dropping;
  dropping.running = false;
  dropping.dropping = true;
  EXPECT_TRUE(firewall_apply(dropping, me, FirewallScope::Loopback));
  EXPECT_FALSE(firewall_apply(dropping, me, FirewallScope::Tailscale));
  EXPECT_TRUE(dropping.calls.empty());
  EXPECT_EQ(log(),
            "firewalld isn't running and the nftables input hook drops what it doesn't accept, so no rule was added: "
            "allow TCP port 8080 and UDP port 4433 from 100.64.0.0/10 and fd7a:115c:a1e0::/48 for Quelt.\n");
}

TEST_F(FirewallApply, HelperModeArguments) {
  auto write_saved = [&](const char* text) {
    fs::create_directories(dir / "etc");
    std::ofstream(dir / "etc" / "firewall-scope") << text;
  };
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"any", "any"}, {"Any"}, {"--from-saved-scope=any"}}) {
    FakeFirewall fw;
    EXPECT_FALSE(firewall_apply_mode(fw, args, true));
    EXPECT_TRUE(fw.calls.empty());
  }
  FakeFirewall not_root;
  EXPECT_FALSE(firewall_apply_mode(not_root, {"any"}, false));
  EXPECT_TRUE(not_root.calls.empty());
  EXPECT_EQ(log(), "");

  write_saved("  tailscale \n");
  FakeFirewall saved;
  ASSERT_TRUE(firewall_apply_mode(saved, {"--from-saved-scope"}, true));
  EXPECT_EQ(saved.calls, std::vector<std::string>{"add tailscale"});
  EXPECT_EQ(slurp(firewall_scope_path()), "tailscale");

  write_saved("Tailscale");
  FakeFirewall unusable;
  ASSERT_TRUE(firewall_apply_mode(unusable, {"--from-saved-scope"}, true));
  EXPECT_EQ(unusable.calls, std::vector<std::string>{"add any"});
  EXPECT_EQ(slurp(firewall_scope_path()), "Tailscale");

  ASSERT_TRUE(firewall_scope_delete());
  ASSERT_TRUE(firewall_scope_delete());  // nothing there is fine too
  FakeFirewall nothing;
  ASSERT_TRUE(firewall_apply_mode(nothing, {"--from-saved-scope"}, true));
  FakeFirewall loopback;
  ASSERT_TRUE(firewall_apply_mode(loopback, {"loopback"}, true));
  EXPECT_EQ(log(),
            "Saved firewall scope \"Tailscale\" is not usable; restoring the private-network rule the older installer "
            "added.\n"
            "No saved firewall scope; restoring the private-network rule the older installer added.\n"
            "Saved firewall scope is loopback, so no inbound firewall rule was added.\n");
  EXPECT_EQ(slurp(firewall_scope_path()), "loopback");
}

}  // namespace
}  // namespace quelt

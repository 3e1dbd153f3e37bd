#include "platform/firewall.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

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
    std::erase_if(
        rules, [&](const FirewallRule& r) { return firewall_same_program(r.program, p) && firewall_rule_is_ours(r); });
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
      {"domain and private profiles",
       {FirewallRule{me.string(), "Quelt", "any", 3}},
       FirewallScope::Any,
       {"change any"}},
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

namespace quelt {
namespace {

// A firewall-cmd of the test's own: the subset the backend speaks, its
// permanent configuration kept in a JSON file.
constexpr const char* kFakeFirewallCmd = R"py(#!/usr/bin/python3
import json, os, sys
path = os.environ["FAKE_FW_STATE"]
st = json.load(open(path)) if os.path.exists(path) else {"running": True, "services": {"ssh": {}}, "zone": ["ssh"], "rich": []}
with open(path + ".calls", "a") as log:
    log.write(" ".join(sys.argv[1:]) + "\n")
args = [a for a in sys.argv[1:] if a != "--permanent"]
out, code = "", 0
def opt(name):
    return next((a.split("=", 1)[1] for a in args if a.startswith(name + "=")), None)
svc = opt("--service")
if args == ["--state"]:
    out, code = ("running", 0) if st["running"] else ("not running", 252)
elif args == ["--get-services"]:
    out = " ".join(sorted(st["services"]))
elif args == ["--list-services"]:
    out = " ".join(st["zone"])
elif args == ["--list-rich-rules"]:
    out = "\n".join(st["rich"])
elif args == ["--reload"]:
    pass
elif opt("--new-service"):
    if opt("--new-service") in st["services"]:
        code = 26
    else:
        st["services"][opt("--new-service")] = {"ports": []}
elif svc is not None and svc not in st["services"]:
    code = 101
elif svc and opt("--set-short") is not None:
    st["services"][svc]["short"] = opt("--set-short")
elif svc and opt("--set-description") is not None:
    st["services"][svc]["description"] = opt("--set-description")
elif svc and opt("--add-port"):
    st["services"][svc]["ports"].append(opt("--add-port"))
elif svc in st.get("unreadable", []) and ("--get-description" in args or "--get-short" in args):
    code = 101
elif svc and "--get-description" in args:
    out = st["services"][svc].get("description", "")
elif svc and "--get-short" in args:
    out = st["services"][svc].get("short", "")
elif opt("--add-service"):
    st["zone"].append(opt("--add-service"))
elif opt("--remove-service"):
    st["zone"] = [s for s in st["zone"] if s != opt("--remove-service")]
elif opt("--add-rich-rule"):
    st["rich"].append(opt("--add-rich-rule"))
elif opt("--remove-rich-rule"):
    st["rich"] = [r for r in st["rich"] if r != opt("--remove-rich-rule")]
elif opt("--delete-service"):
    st["services"].pop(opt("--delete-service"), None)
else:
    code = 2
json.dump(st, open(path, "w"))
if out:
    print(out)
if code:
    print("Error: fake", file=sys.stderr)
sys.exit(code)
)py";

class Firewalld : public ::testing::Test {
 protected:
  testing::TempDir dir;
  const fs::path me = "/opt/quelt/bin/quelt-host";
  std::unique_ptr<testing::ScopedEnv> path_env;
  std::unique_ptr<testing::ScopedEnv> state_env;

  void SetUp() override {
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "firewall-cmd") << kFakeFirewallCmd;
    fs::permissions(dir / "bin" / "firewall-cmd", fs::perms::owner_all);
    path_env = std::make_unique<testing::ScopedEnv>("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    state_env = std::make_unique<testing::ScopedEnv>("FAKE_FW_STATE", (dir / "state.json").string());
    firewall_paths_override(dir / "firewall.log", dir / "etc");
  }
  void TearDown() override { firewall_paths_override(std::nullopt, std::nullopt); }
  std::string state() const { return slurp(dir / "state.json"); }
};

TEST_F(Firewalld, EachScopeBecomesAServiceInTheZoneOrTailnetRichRules) {
  auto fw = firewalld_backend({8443, 4444});
  ASSERT_TRUE(fw->managed());
  const std::string service = firewalld_service_name(me);

  ASSERT_TRUE(firewall_apply(*fw, me, FirewallScope::Any));
  auto rules = fw->list();
  ASSERT_TRUE(rules) << rules.message();
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].program, me.string());
  EXPECT_EQ((*rules)[0].name, "Quelt");
  EXPECT_EQ((*rules)[0].remote, "any");
  EXPECT_NE(state().find("\"ports\": [\"8443/tcp\", \"4444/udp\"]"), std::string::npos) << state();

  ASSERT_TRUE(firewall_apply(*fw, me, FirewallScope::Tailscale));
  rules = fw->list();
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].remote, "100.64.0.0/10,fd7a:115c:a1e0::/48");
  EXPECT_NE(state().find("rule family=\\\"ipv6\\\" source address=\\\"fd7a:115c:a1e0::/48\\\" service name=\\\"" +
                         service + "\\\" accept"),
            std::string::npos)
      << state();
  EXPECT_EQ(state().find("\"zone\": [\"ssh\", \"" + service), std::string::npos) << state();

  ASSERT_TRUE(firewall_apply(*fw, me, FirewallScope::Loopback));
  rules = fw->list();
  ASSERT_TRUE(rules);
  EXPECT_TRUE(rules->empty());
  EXPECT_EQ(state().find(service), std::string::npos) << state();
  // The administrator's own service was never touched.
  EXPECT_NE(state().find("\"zone\": [\"ssh\"]"), std::string::npos) << state();
}

TEST_F(Firewalld, AnHttpsPortJoinsTheWebAndWebTransportPorts) {
  auto fw = firewalld_backend({8443, 4444, 443});
  ASSERT_TRUE(firewall_apply(*fw, me, FirewallScope::Any));
  EXPECT_NE(state().find("\"ports\": [\"8443/tcp\", \"4444/udp\", \"443/tcp\"]"), std::string::npos) << state();
}

TEST_F(Firewalld, ForwardedAppsPortsJoinTheWebPort) {
  auto fw = firewalld_backend({8443, 4444, 0, {13000, 18888}});
  ASSERT_TRUE(firewall_apply(*fw, me, FirewallScope::Tailscale));
  EXPECT_NE(state().find("\"ports\": [\"8443/tcp\", \"4444/udp\", \"13000/tcp\", \"18888/tcp\"]"), std::string::npos)
      << state();
}

TEST_F(Firewalld, PathsReachFirewallCmdAsOneArgument) {
  auto fw = firewalld_backend({});
  const fs::path odd = "/opt/my quelt/bin/quelt-host; touch /tmp/x";
  ASSERT_TRUE(firewall_apply(*fw, odd, FirewallScope::Any));
  EXPECT_NE(slurp(dir / "state.json.calls").find("--set-description=" + odd.string() + "\n"), std::string::npos);
  EXPECT_TRUE(firewall_remove_rule(*fw, odd));
}

TEST_F(Firewalld, TheListingReadsEachServiceAndRichRuleBack) {
  std::ofstream(dir / "state.json") << R"({"running": true, "zone": ["ssh", "quelt-aaaa"], "unreadable": ["quelt-cccc"],
    "services": {"ssh": {}, "quelt-aaaa": {"short": "Quelt", "description": "/opt/quelt/bin/quelt-host"},
                 "quelt-bbbb": {"short": "Quelt"}, "quelt-cccc": {}},
    "rich": ["rule family=\"ipv4\" source address=\"192.0.2.0/24\" service name=\"quelt-bbbb\" reject",
             "rule family=\"ipv4\" source address=\"198.51.100.7\" service name=\"quelt-cccc\" accept",
             "rule family=\"ipv6\" source address=\"2001:db8::/32\" service name=\"quelt-cccc\" accept"]})";
  auto rules = firewalld_backend({})->list();
  ASSERT_TRUE(rules) << rules.message();
  auto text = [](const FirewallRule& r) {
    return r.program + "|" + r.name + "|" + r.remote + "|" + std::to_string(r.profiles) + "|" +
           (r.enabled ? "on" : "off") + "|" + (r.inbound ? "in" : "out") + "|" + (r.allow ? "allow" : "block");
  };
  std::vector<std::string> got;
  for (const auto& r : *rules) got.push_back(text(r));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "/opt/quelt/bin/quelt-host|Quelt|any|2|on|in|allow",  // in the zone: "any" as it is
                     "|Quelt|192.0.2.0/24|2|on|in|block",                  // no description; a reject rule
                     "||198.51.100.7,2001:db8::/32|2|on|in|allow",         // details unreadable, still listed
                 }));
  EXPECT_EQ(firewall_rule_present(rules, me), true);
  EXPECT_EQ(firewall_rule_present(rules, "/elsewhere/quelt-host"), false);
}

TEST_F(Firewalld, AFirewallThatCantBeReadIsNoEmptyList) {
  std::ofstream(dir / "bin" / "firewall-cmd") << "#!/bin/sh\necho 'FirewallD is not running' >&2\nexit 252\n";
  auto rules = firewalld_backend({})->list();
  ASSERT_FALSE(rules);
  EXPECT_EQ(rules.message(), "firewall-cmd: FirewallD is not running");
  EXPECT_EQ(firewall_rule_present(rules, me), std::nullopt);
  EXPECT_EQ(firewall_rule_state(rules, me), FirewallRuleState::Unknown);
  const Result<std::vector<FirewallRule>> none = std::vector<FirewallRule>{};
  EXPECT_EQ(firewall_rule_present(none, me), false);
  EXPECT_EQ(firewall_rule_state(none, me), FirewallRuleState::NoRule);
}

TEST_F(Firewalld, NotRunningMeansUnmanaged) {
  std::ofstream(dir / "state.json") << R"({"running": false, "services": {}, "zone": [], "rich": []})";
  EXPECT_FALSE(firewalld_backend({})->managed());
}

TEST_F(Firewalld, WithoutFirewalldTheNftablesPolicyDecides) {
  std::ofstream(dir / "state.json") << R"({"running": false, "services": {}, "zone": [], "rich": []})";
  const struct {
    const char* chains;
    bool dropped;
  } cases[] = {
      {"table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n\t}\n}\n",
       false},
      {"table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n\t}\n}\n",
       true},
      {"table inet filter {\n\tchain output {\n\t\ttype filter hook output priority filter; policy drop;\n\t}\n}\n",
       false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "chains") << c.chains;
    std::ofstream(dir / "bin" / "nft") << "#!/bin/sh\n[ \"$*\" = \"list chains\" ] && cat '"
                                       << (dir / "chains").string() << "'\n";
    fs::permissions(dir / "bin" / "nft", fs::perms::owner_all);
    auto fw = firewalld_backend({});
    EXPECT_EQ(fw->inbound_dropped(), c.dropped) << c.chains;
    EXPECT_EQ(firewall_apply(*fw, me, FirewallScope::Any), !c.dropped);
  }
  fs::remove(dir / "bin" / "nft");
  EXPECT_FALSE(firewalld_backend({})->inbound_dropped());
}

}  // namespace
}  // namespace quelt

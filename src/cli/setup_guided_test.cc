// The guided setup over a scripted terminal and scripted steps: the menu's
// two ways, Tailscale's outcomes as lines, the background service and the
// wait for the host on a clock its sleeps move.
#include "cli/setup_guided.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace quelt::cli {
namespace {

using namespace std::chrono_literals;

class KeysTerminal final : public Terminal {
 public:
  explicit KeysTerminal(std::deque<KeyPress> keys, bool connected = true)
      : keys_(std::move(keys)), connected_(connected) {}
  bool connected() override { return connected_; }
  bool plain() override { return true; }
  int width() override { return 200; }
  Result<void> write(std::string_view text) override {
    std::lock_guard hold(lock_);  // the spinner writes from its own thread
    out_ += text;
    return {};
  }
  Result<void> keys_begin() override { return {}; }
  Result<KeyPress> read_key() override {
    if (keys_.empty()) return make_error("no more keys");
    auto k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void keys_end() override {}
  Result<void> cursor_hide() override { return {}; }
  void cursor_show() override {}
  std::string out() {
    std::lock_guard hold(lock_);
    return out_;
  }

 private:
  std::mutex lock_;
  std::string out_;
  std::deque<KeyPress> keys_;
  bool connected_;
};

constexpr uint64_t kGuidedWall = 1'800'000'000;

struct GuidedScript {
  TailscaleFound tailscale;
  bool cert = true;
  bool enable_fails = false;
  std::optional<Status> status;
  std::chrono::steady_clock::time_point clock{};
  int first_runs = 0, supports = 0, enables = 0;
  std::optional<std::optional<std::string>> hinted;  // the tailnet name handed on

  GuidedOps ops() {
    GuidedOps o;
    o.first_run = [this] { ++first_runs; };
    o.tailscale = [this] { return tailscale; };
    o.fetch_cert = [this](const std::string&) { return cert; };
    o.machine_install = [] { return false; };
    o.enable = [this]() -> Result<void> {
      ++enables;
      if (enable_fails) return make_error("no user manager");
      return {};
    };
    o.read_status = [this] { return status; };
    o.wall_now = [] { return kGuidedWall; };
    o.now = [this] { return clock; };
    o.sleep = [this](std::chrono::milliseconds d) { clock += d; };
    o.run_support = [this]() -> Result<void> {
      ++supports;
      return {};
    };
    o.connect_hints = [this](const std::optional<std::string>& name, Prompts& p) {
      hinted = name;
      return p.outro("All set.");
    };
    return o;
  }
};

Status fresh() {
  Status s;
  s.version = "0.21.0";
  s.updated = kGuidedWall;
  return s;
}

TEST(SetupMenu, SetUpThisComputer) {
  GuidedScript s;
  s.status = fresh();
  KeysTerminal t({KeyPress{Key::kEnter, 0}});
  Prompts p(t);
  ASSERT_TRUE(setup_menu(p, s.ops()));
  const std::string out = t.out();
  EXPECT_NE(out.find("Your computer, from your iPad or any browser."), std::string::npos) << out;
  EXPECT_NE(out.find("Set up this computer"), std::string::npos);
  EXPECT_EQ(out.find("Tailscale"), std::string::npos) << out;  // not installed: not a word of it
  EXPECT_NE(out.find("Background service"), std::string::npos);
  EXPECT_NE(out.find("Quelt runs in the background and starts when you log in"), std::string::npos) << out;
  EXPECT_NE(out.find("Quelt 0.21.0 is running"), std::string::npos) << out;
  EXPECT_EQ(s.first_runs, 1);
  EXPECT_EQ(s.supports, 0);
  ASSERT_TRUE(s.hinted);
  EXPECT_FALSE(*s.hinted);
}

TEST(SetupMenu, GetHelpRunsSupportAndNothingElse) {
  GuidedScript s;
  KeysTerminal t({KeyPress{Key::kDown, 0}, KeyPress{Key::kEnter, 0}});
  Prompts p(t);
  ASSERT_TRUE(setup_menu(p, s.ops()));
  EXPECT_NE(t.out().find("Starting Get Help\xE2\x80\xA6"), std::string::npos) << t.out();
  EXPECT_EQ(s.supports, 1);
  EXPECT_EQ(s.first_runs + s.enables, 0);
}

TEST(SetupMenu, EscapeOrNoTerminalEndsBeforeAnyStep) {
  for (bool connected : {true, false}) {
    GuidedScript s;
    KeysTerminal t({KeyPress{Key::kEscape, 0}}, connected);
    Prompts p(t);
    auto r = setup_menu(p, s.ops());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, connected ? std::string(kPromptCancelled) : std::string(kPromptNotConnected));
    EXPECT_EQ(s.first_runs + s.enables + s.supports, 0);
  }
}

TEST(SetupInteractive, TailscaleOutcomesAsLines) {
  struct Case {
    TailscaleReadiness readiness;
    bool cert;
    const char* line;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {TailscaleReadiness::kNotRunning, true,
       "Skipping Tailscale. Tailscale is installed but its service isn't running. Start it, or run:\n", std::nullopt},
      {TailscaleReadiness::kSignedOut, true, "Skipping Tailscale. Tailscale isn't signed in.", std::nullopt},
      {TailscaleReadiness::kNoHttps, true,
       "Tailscale is skipped: it needs HTTPS Certificates on (at the bottom of https://login.tailscale.com/admin/dns)",
       std::nullopt},
      {TailscaleReadiness::kReady, false, "Couldn't get a certificate from Tailscale, so it's skipped", std::nullopt},
      {TailscaleReadiness::kReady, true, "Tailscale ready: desk.ts.net", "desk.ts.net"},
  };
  for (const auto& c : cases) {
    GuidedScript s;
    s.tailscale = {c.readiness, "desk.ts.net"};
    s.cert = c.cert;
    s.status = fresh();
    KeysTerminal t({});
    Prompts p(t);
    ASSERT_TRUE(setup_interactive(p, s.ops()));
    EXPECT_NE(t.out().find(c.line), std::string::npos) << t.out();
    if (!c.name) {
      EXPECT_NE(t.out().find("To use Tailscale later, run quelt setup again."), std::string::npos) << t.out();
    }
    ASSERT_TRUE(s.hinted);
    EXPECT_EQ(*s.hinted, c.name);
  }
}

TEST(SetupInteractive, ASilentHostFailsAfterTwentySeconds) {
  GuidedScript s;
  KeysTerminal t({});
  Prompts p(t);
  auto r = setup_interactive(p, s.ops());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Check ")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with("host.log.")) << r.error().message;
  EXPECT_NE(t.out().find("Quelt didn't start"), std::string::npos);
  EXPECT_GE(s.clock.time_since_epoch(), 20s);
  EXPECT_LE(s.clock.time_since_epoch(), 20s + 300ms);
  EXPECT_FALSE(s.hinted);
}

TEST(SetupInteractive, ALauncherFailureEndsTheSetup) {
  GuidedScript s;
  s.enable_fails = true;
  s.status = fresh();
  KeysTerminal t({});
  Prompts p(t);
  auto r = setup_interactive(p, s.ops());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no user manager");
  EXPECT_EQ(t.out().find("Starting Quelt"), std::string::npos);
  EXPECT_FALSE(s.hinted);
}

}  // namespace
}  // namespace quelt::cli

namespace quelt::cli {
namespace {

// A firewall and a sign-in screen service of the test's own: rules as
// records, the elevated apply and the direct save as scripted.
struct FakeSystem {
  std::optional<FirewallScope> scope = FirewallScope::Any;
  std::vector<FirewallRule> rules;
  bool rules_fail = false;
  bool apply_works = true;
  bool save_works = false;
  SecureDesktopState secure = SecureDesktopState::kNotInstalled;
  bool install_works = true;
  int applies = 0, saves = 0, installs = 0;
  const std::filesystem::path exe = "/opt/quelt/quelt-host";

  FirewallRule ours() const {
    FirewallRule r{exe.string(), "Quelt", "any"};
    if (scope == FirewallScope::Tailscale) r.remote = "100.64.0.0/10,fd7a:115c:a1e0::/48";
    return r;
  }
  void fix() {
    std::erase_if(rules, [&](const FirewallRule& r) { return firewall_rule_is_ours(r); });
    if (scope != FirewallScope::Loopback) rules.push_back(ours());
  }
  SystemSetupOps ops() {
    SystemSetupOps o;
    o.firewall = true;
    o.signin_screen = true;
    o.exe = [this]() -> Result<std::filesystem::path> { return exe; };
    o.scope = [this] { return scope; };
    o.rules = [this]() -> Result<std::vector<FirewallRule>> {
      if (rules_fail) return make_error("no listing");
      return rules;
    };
    o.apply_elevated = [this](const std::filesystem::path&) -> Result<void> {
      ++applies;
      if (!apply_works) return make_error("administrator approval was declined");
      fix();
      return {};
    };
    o.scope_save = [this](FirewallScope) -> Result<void> {
      ++saves;
      if (!save_works) return make_error("not elevated");
      fix();
      return {};
    };
    o.secure_status = [this] { return secure; };
    o.secure_install = [this]() -> Result<void> {
      ++installs;
      if (!install_works) return make_error("declined");
      secure = SecureDesktopState::kStopped;
      return {};
    };
    return o;
  }
};

const KeyPress kYes{Key::kEnter, 0};
const KeyPress kNo{Key::kChar, 'n'};

TEST(SetupFirewallStep, EachScopeAndStartingPoint) {
  const std::string exe = "/opt/quelt/quelt-host";
  const FirewallRule subnet{exe, "Quelt", "LocalSubnet"};
  const FirewallRule block{exe, "Quelt", "any", kFirewallPrivateProfile, true, true, false};
  const FirewallRule other_a{exe, " Zeta ", "any"};
  const FirewallRule other_b{exe, "", "any"};
  struct Case {
    const char* what;
    std::optional<FirewallScope> scope;
    std::vector<FirewallRule> rules;
    bool rules_fail;
    std::vector<KeyPress> keys;
    bool apply_works;
    std::vector<std::string> lines;  // in order
    std::vector<std::string> absent;
    int applies;
  };
  const Case cases[] = {
      {"no scope",
       std::nullopt,
       {},
       false,
       {},
       true,
       {"Couldn't read the saved listen address, so no firewall rule was added."},
       {"?"},
       0},
      {"rules unreadable",
       FirewallScope::Any,
       {},
       true,
       {},
       true,
       {"Couldn't read firewalld's rules, so Quelt's rule was left as it is."},
       {"?"},
       0},
      {"any, no rule, yes",
       FirewallScope::Any,
       {},
       false,
       {kYes},
       true,
       {"Let your other devices connect",
        "firewalld turns away incoming connections to ports it hasn't been told about.\n", "Add the rule now?",
        "Quelt can accept connections through the firewall"},
       {"Skipped"},
       1},
      {"any, no rule, no",
       FirewallScope::Any,
       {},
       false,
       {kNo},
       true,
       {"Add the rule now?",
        "Skipped: other devices can't connect until Quelt's ports are allowed. Run `quelt setup` again to add the "
        "rule."},
       {"accept connections"},
       0},
      {"any, allowed already, apply fails",
       FirewallScope::Any,
       {subnet},
       false,
       {kYes},
       false,
       {"Quelt can update its firewall rule so your other devices", "Update the firewall rule now?",
        "The firewall rule wasn't updated (administrator approval was declined). Run `quelt setup` again."},
       {"Add the rule now?"},
       1},
      {"any, in scope",
       FirewallScope::Any,
       {FirewallRule{exe, "quelt", "any"}},
       false,
       {},
       true,
       {"Quelt can accept connections through the firewall"},
       {"?"},
       0},
      {"blocked",
       FirewallScope::Tailscale,
       {block},
       false,
       {},
       true,
       {"firewalld is blocking Quelt: a rich rule rejects its service for some addresses.\n",
        "then run `quelt setup` again."},
       {"?"},
       0},
      {"tailscale, no",
       FirewallScope::Tailscale,
       {subnet},
       false,
       {kNo},
       true,
       {"Limit Quelt's own rule to Tailscale", "Update Quelt's firewall rule now?",
        "Skipped: Quelt's firewall rule was left as it is."},
       {},
       0},
      {"tailscale, yes",
       FirewallScope::Tailscale,
       {},
       false,
       {kYes},
       true,
       {"Quelt's firewall rule allows only Tailscale (100.64.0.0/10, fd7a:115c:a1e0::/48)"},
       {},
       1},
      {"loopback ignores a block and removes the rule",
       FirewallScope::Loopback,
       {block},
       false,
       {kYes},
       true,
       {"Quelt only listens on this computer", "Remove the inbound rule now?",
        "Quelt only listens on this computer, so it has no inbound firewall rule"},
       {"blocking"},
       1},
      {"loopback, no",
       FirewallScope::Loopback,
       {subnet},
       false,
       {kNo},
       true,
       {"Skipped: the firewall rule was left in place."},
       {},
       0},
      {"one other rule",
       FirewallScope::Any,
       {FirewallRule{exe, "quelt", "any"}, other_a},
       false,
       {},
       true,
       {"firewalld also lets this program in through another rule: Zeta."},
       {},
       0},
      {"other rules",
       FirewallScope::Any,
       {FirewallRule{exe, "quelt", "any"}, other_a, other_b, other_a},
       false,
       {},
       true,
       {"firewalld also lets this program in through other rules: (unnamed), Zeta."},
       {},
       0},
  };
  for (const auto& c : cases) {
    FakeSystem w;
    w.scope = c.scope;
    w.rules = c.rules;
    w.rules_fail = c.rules_fail;
    w.apply_works = c.apply_works;
    KeysTerminal t(std::deque<KeyPress>(c.keys.begin(), c.keys.end()));
    Prompts p(t);
    ASSERT_TRUE(setup_firewall_step(p, w.ops())) << c.what << t.out();
    const std::string out = t.out();
    EXPECT_NE(out.find("Firewall (firewalld)\n"), std::string::npos) << c.what << out;
    size_t at = 0;
    for (const auto& l : c.lines) {
      const size_t found = out.find(l, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": " << l << "\n" << out;
      if (found != std::string::npos) at = found + l.size();
    }
    for (const auto& l : c.absent) EXPECT_EQ(out.find(l), std::string::npos) << c.what << ": " << l << "\n" << out;
    EXPECT_EQ(w.applies, c.applies) << c.what;
  }
}

TEST(SetupFirewallStep, AnUnknownProgramOrACancelledQuestionFails) {
  FakeSystem w;
  auto ops = w.ops();
  ops.exe = []() -> Result<std::filesystem::path> { return make_error("no /proc/self/exe"); };
  KeysTerminal t({});
  Prompts p(t);
  auto r = setup_firewall_step(p, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no /proc/self/exe");

  KeysTerminal esc({KeyPress{Key::kEscape, 0}});
  Prompts pe(esc);
  auto cancelled = setup_firewall_step(pe, w.ops());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.message(), kPromptCancelled);
  EXPECT_EQ(w.applies, 0);
}

TEST(SetupSecureDesktopStep, InstalledAskedInstalledOrNot) {
  struct Case {
    const char* what;
    SecureDesktopState state;
    std::vector<KeyPress> keys;
    bool install_works;
    const char* last;
    int installs;
  };
  const Case cases[] = {
      {"stopped counts as installed",
       SecureDesktopState::kStopped,
       {},
       true,
       "The Quelt sign-in screen service is installed",
       0},
      {"yes", SecureDesktopState::kNotInstalled, {kYes}, true, "The sign-in screen service is installed", 1},
      {"yes, but declined",
       SecureDesktopState::kNotInstalled,
       {kYes},
       false,
       "The service wasn't installed (declined). Install it later with: quelt service install",
       1},
      {"no",
       SecureDesktopState::kNotInstalled,
       {kNo},
       true,
       "Skipped. Install it later with: quelt service install",
       0},
  };
  for (const auto& c : cases) {
    FakeSystem w;
    w.secure = c.state;
    w.install_works = c.install_works;
    KeysTerminal t(std::deque<KeyPress>(c.keys.begin(), c.keys.end()));
    Prompts p(t);
    ASSERT_TRUE(setup_secure_desktop_step(p, w.ops())) << c.what;
    const std::string out = t.out();
    EXPECT_NE(out.find("Sign-in screen (the login screen before anyone signs in)"), std::string::npos) << c.what;
    EXPECT_NE(out.find(std::string(c.last) + "\n"), std::string::npos) << c.what << out;
    EXPECT_EQ(out.find("Install the sign-in screen service?") != std::string::npos,
              c.state == SecureDesktopState::kNotInstalled)
        << c.what;
    EXPECT_EQ(w.installs, c.installs) << c.what;
  }
}

TEST(SetupSystemRemaining, FirewallThenSignInScreen) {
  const std::string exe = "/opt/quelt/quelt-host";
  const FirewallRule block{exe, "Quelt", "any", kFirewallPrivateProfile, true, true, false};
  const FirewallRule subnet{exe, "Quelt", "LocalSubnet"};
  struct Case {
    const char* what;
    std::optional<FirewallScope> scope;
    std::vector<FirewallRule> rules;
    bool save_works;
    SecureDesktopState secure;
    std::vector<std::string> steps;
    std::optional<std::string> firewall_action;
  };
  const Case cases[] = {
      {"no scope",
       std::nullopt,
       {},
       false,
       SecureDesktopState::kNotInstalled,
       {"firewall", "secure-desktop"},
       "Couldn't read the saved listen address, so no firewall rule was added."},
      {"blocked",
       FirewallScope::Any,
       {block},
       true,
       SecureDesktopState::kRunning,
       {"firewall"},
       "firewalld blocks Quelt: remove the rich rule that rejects its service (`sudo firewall-cmd --permanent "
       "--list-rich-rules` lists them)"},
      {"in scope",
       FirewallScope::Any,
       {FirewallRule{exe, "Quelt", "any"}},
       false,
       SecureDesktopState::kStopped,
       {},
       std::nullopt},
      {"saved directly", FirewallScope::Tailscale, {subnet}, true, SecureDesktopState::kRunning, {}, std::nullopt},
      {"any",
       FirewallScope::Any,
       {},
       false,
       SecureDesktopState::kRunning,
       {"firewall"},
       "Allow Quelt's ports through firewalld. Run `quelt setup` (asks for an administrator's password once)."},
      {"tailscale",
       FirewallScope::Tailscale,
       {subnet},
       false,
       SecureDesktopState::kRunning,
       {"firewall"},
       "Limit Quelt's own firewall rule to Tailscale (100.64.0.0/10 and fd7a:115c:a1e0::/48). Run `quelt setup`."},
      {"loopback ignores a block",
       FirewallScope::Loopback,
       {block},
       false,
       SecureDesktopState::kRunning,
       {"firewall"},
       "Remove Quelt's inbound firewall rule (it only listens on this computer). Run `quelt setup`."},
  };
  for (const auto& c : cases) {
    FakeSystem w;
    w.scope = c.scope;
    w.rules = c.rules;
    w.save_works = c.save_works;
    w.secure = c.secure;
    auto items = setup_system_remaining(w.ops());
    std::vector<std::string> steps;
    for (const auto& i : items) {
      steps.push_back(i.step);
      EXPECT_FALSE(i.on_screen) << c.what;
    }
    EXPECT_EQ(steps, c.steps) << c.what;
    if (c.firewall_action) {
      ASSERT_FALSE(items.empty()) << c.what;
      EXPECT_EQ(items[0].action, *c.firewall_action) << c.what;
    }
    if (!steps.empty() && steps.back() == "secure-desktop") {
      EXPECT_EQ(items.back().action,
                "Optional: to use the login screen before anyone signs in, install the sign-in screen service (asks "
                "for an administrator's password once): quelt service install");
    }
  }
  // Neither firewalld nor a system manager: nothing to report, nothing looked at.
  FakeSystem none;
  none.secure = SecureDesktopState::kNotInstalled;
  auto absent = none.ops();
  absent.firewall = false;
  absent.signin_screen = false;
  EXPECT_TRUE(setup_system_remaining(absent).empty());
  // Each step reports only where this system has it.
  auto only_firewall = none.ops();
  only_firewall.signin_screen = false;
  auto items = setup_system_remaining(only_firewall);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].step, "firewall");
  auto only_signin = none.ops();
  only_signin.firewall = false;
  items = setup_system_remaining(only_signin);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].step, "secure-desktop");
  FakeSystem w;
  auto ops = w.ops();
  ops.exe = []() -> Result<std::filesystem::path> { return make_error("no exe"); };
  EXPECT_TRUE(setup_system_remaining(ops).empty());
}

TEST(SetupSystemRemaining, AnUnreadableFirewallIsNoMissingRule) {
  for (const auto scope : {FirewallScope::Any, FirewallScope::Tailscale, FirewallScope::Loopback}) {
    FakeSystem w;
    w.scope = scope;
    w.rules_fail = true;
    w.save_works = true;
    w.secure = SecureDesktopState::kRunning;
    auto items = setup_system_remaining(w.ops());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].step, "firewall");
    EXPECT_EQ(items[0].action, "Couldn't read firewalld's rules, so Quelt's rule was left as it is.");
    // Nothing was changed on the strength of a listing that failed.
    EXPECT_EQ(w.saves, 0);
    EXPECT_EQ(w.applies, 0);
  }
}

TEST(SetupMenu, SystemStepsRunOnlyWhenPresent) {
  GuidedScript s;
  s.status = fresh();
  FakeSystem w;
  w.rules = {FirewallRule{w.exe.string(), "Quelt", "any"}};
  w.secure = SecureDesktopState::kRunning;
  auto ops = s.ops();
  ops.system = w.ops();
  KeysTerminal t({KeyPress{Key::kEnter, 0}});
  Prompts p(t);
  ASSERT_TRUE(setup_menu(p, ops));
  const std::string out = t.out();
  const size_t firewall = out.find("Firewall (firewalld)");
  const size_t secure = out.find("Sign-in screen (the login screen before anyone signs in)");
  const size_t service = out.find("Background service");
  ASSERT_NE(firewall, std::string::npos) << out;
  ASSERT_NE(secure, std::string::npos) << out;
  EXPECT_LT(firewall, secure);
  EXPECT_LT(secure, service);

  GuidedScript plain;
  plain.status = fresh();
  KeysTerminal t2({KeyPress{Key::kEnter, 0}});
  Prompts p2(t2);
  ASSERT_TRUE(setup_menu(p2, plain.ops()));
  EXPECT_EQ(t2.out().find("Firewall"), std::string::npos);
  EXPECT_EQ(t2.out().find("Sign-in screen"), std::string::npos);
}

}  // namespace
}  // namespace quelt::cli

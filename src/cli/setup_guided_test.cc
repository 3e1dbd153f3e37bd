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

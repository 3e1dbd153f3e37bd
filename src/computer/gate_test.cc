// The gate of a grant's agent on a test-mode host's switches: scopes, the
// hourly budget, the guards and the audit line of each outcome, with real
// grants in the agents store.
#include "computer/gate.h"

#include <gtest/gtest.h>

#include "agents/audit.h"
#include "agents/test_env.h"
#include "base/clock.h"
#include "computer/guards.h"
#include "computer/questions.h"
#include "computer/test_fakes.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

#include <optional>

namespace quelt::computer {
namespace {

class GateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_mode_.emplace();
    static auto displays = std::make_shared<FakeDisplays>();
    displays->list = {display(1, 2560, 1600, 0, true)};
    displays_ = displays;
    recorder_ = std::make_shared<Recorder>();
  }
  void SetUp() override {
    services_.questions = std::make_shared<QuestionBoard>(dir_.path() / "agent-status.json");
    recorder_->clear();
    services_.context.displays = displays_;
    services_.context.with_input = [](const std::function<void(InputInjector&)>& fn) { fn(*recorder_); };
    services_.push = [this](const std::string& title, const std::string& body, const std::string& tag) {
      pushes_.push_back(title + " | " + body + " | " + tag);
    };
  }

  oauth::Grant grant(std::string id, std::vector<std::string> scopes,
                     std::optional<std::vector<std::string>> apps = std::nullopt) {
    oauth::Grant g;
    g.id = std::move(id);
    g.client_id = "qtc_" + g.id;
    g.client_name = "Helper";
    g.domain = "helper.example";
    g.subject = "user";
    g.scopes = std::move(scopes);
    g.apps = std::move(apps);
    g.created = unix_time_s() - 60;
    g.last_used = g.created;
    return g;
  }
  void store(const std::vector<oauth::Grant>& grants) {
    oauth::Store s;
    s.grants = grants;
    env_.write_store(s);
  }
  Outcome gate(const oauth::Grant& g, const std::string& args, bool count = true) {
    return gate_on(services_, g, args, count);
  }
  Outcome gate_on(AgentServices& s, const oauth::Grant& g, const std::string& args, bool count = true) {
    auto action = messages::action_from_text(args);
    if (!action) return action.error();
    return agent_gate(s, *action, g, count, now_s_);
  }
  // The newest audit line's text, or "" without one.
  std::string last_audit() {
    auto texts = testing::audit_texts();
    return texts.empty() ? "" : texts.back();
  }
  size_t audit_count() { return testing::audit_texts().size(); }
  bool last_audit_has(const std::string& piece) { return last_audit().find(piece) != std::string::npos; }

  testing::AgentsEnv env_;
  testing::TempDir dir_;
  static void TearDownTestSuite() { test_mode_.reset(); }
  static inline std::optional<quelt::testing::ScopedTestMode> test_mode_;
  static inline std::shared_ptr<FakeDisplays> displays_;
  static inline std::shared_ptr<Recorder> recorder_;
  AgentServices services_;
  std::vector<std::string> pushes_;
  uint64_t now_s_ = 1'800'000'000;  // a clock hour's start
};

TEST_F(GateTest, ScopesPerAction) {
  const auto viewer = grant("grant_view", {"computer:view"});
  const auto user = grant("grant_use", {"computer:use"});
  store({viewer, user});
  auto refused = gate(viewer, R"({"action":"click","x":1,"y":1})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "This agent isn't allowed to click (it needs computer:use).");
  EXPECT_TRUE(last_audit_has(R"("detail":"refused: not allowed by its grant")")) << last_audit();
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_EQ(agent_budget_count(services_, "grant_view", now_s_), 0);

  auto shot = gate(user, R"({"action":"screenshot","max_width":320,"max_height":200})");
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ((*shot)["width"], 320);
  EXPECT_TRUE(last_audit_has(R"("ok":true)")) << last_audit();

  const size_t lines = audit_count();
  auto bad = gate(user, R"({"action":"teleport"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("screenshot"), std::string::npos);
  EXPECT_EQ(audit_count(), lines);  // nothing audited or counted
}

TEST_F(GateTest, FifteenHundredAnHourThenHeldUntilTheHourOrAResume) {
  const auto g = grant("grant_busy", {"computer:use"});
  store({g});
  for (uint32_t i = 0; i < kHourlyActions - 1; ++i) ASSERT_EQ(agent_budget_count(services_, g.id, now_s_), 0);
  ASSERT_TRUE(gate(g, R"({"action":"key","keys":"a"})"));  // the 1,500th
  auto over = gate(g, R"({"action":"key","keys":"b"})");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message,
            "This agent used its 1500 actions for this hour. It can continue next hour, or when the owner resumes "
            "agents in Quelt.");
  EXPECT_TRUE(last_audit_has("refused: hourly limit reached"));
  EXPECT_EQ(pushes_, std::vector<std::string>{"Helper reached its hourly limit | It's held until the hour ends. Resume "
                                              "agents in Quelt to let it continue now (1500 actions an hour). | "
                                              "agent-budget"});
  const size_t lines = audit_count();
  EXPECT_FALSE(gate(g, R"({"action":"key","keys":"c"})"));  // the 1,502nd: neither audited nor told
  EXPECT_EQ(audit_count(), lines);
  EXPECT_EQ(pushes_.size(), 1u);
  EXPECT_TRUE(gate(g, R"({"action":"key","keys":"d"})", false));  // a call that doesn't count runs

  now_s_ += 3600;  // the next clock hour
  EXPECT_TRUE(gate(g, R"({"action":"key","keys":"e"})"));
  for (uint32_t i = 1; i < kHourlyActions + 1; ++i) (void)agent_budget_count(services_, g.id, now_s_);
  EXPECT_FALSE(gate(g, R"({"action":"key","keys":"f"})"));
  ASSERT_TRUE(agent_status_op(*services_.questions, "resume"));  // not paused: the counts stay
  EXPECT_FALSE(gate(g, R"({"action":"key","keys":"f"})"));
  ASSERT_TRUE(agent_status_op(*services_.questions, "pause"));
  ASSERT_TRUE(agent_status_op(*services_.questions, "resume"));
  EXPECT_TRUE(gate(g, R"({"action":"key","keys":"g"})"));
  const std::vector<InputEvent> want = {KeyDown{0},  KeyUp{0},  KeyDown{2}, KeyUp{2},
                                        KeyDown{14}, KeyUp{14}, KeyDown{5}, KeyUp{5}};
  EXPECT_EQ(recorder_->events, want);
}

TEST_F(GateTest, GuardsOnTheAppInFrontAndThePasswordField) {
  const auto notes = grant("grant_notes", {"computer:use"}, std::vector<std::string>{"gedit", "mousepad"});
  const auto any = grant("grant_any", {"computer:use"});
  store({notes, any});
  struct Case {
    const oauth::Grant* g;
    const char* front;  // none: unset
    bool secure;
    std::string body;
    std::string error;  // empty: passes
  };
  const std::string click = R"({"action":"click","x":10,"y":10})";
  const std::string type = R"({"action":"type","text":"hi"})";
  const std::string shot = R"({"action":"screenshot"})";
  const Case cases[] = {
      {&notes, "gedit", false, click, ""},
      {&notes, "gnome-shell", false, click,
       "This agent may only use gedit, mousepad; that input would go to gnome-shell, which could open anything."},
      {&notes, "firefox", false, type, "This agent may only use gedit, mousepad; that input would go to firefox."},
      {&notes, nullptr, false, type,
       "Can't tell which app the input would reach, and this agent is limited to some apps."},
      {&any, nullptr, false, type, ""},
      {&any, "gnome-terminal-server", false, type,
       "gnome-terminal-server is protected: agents can't use it. Ask the person with request_help."},
      {&any, "keepassxc", false, click,
       "keepassxc is protected: agents can't use it. Ask the person with request_help."},
      {&any, "gedit", true, type,
       "A password field has the keyboard (secure input is on). Ask the person to type it with request_help."},
      {&any, "gedit", true, click, ""},
      {&notes, "firefox", false, shot, "This agent only sees gedit, mousepad; firefox is in front."},
      {&any, "seahorse", false, shot,
       "seahorse is in front, and agents don't see it. Ask the person to switch away with request_help."},
      {&any, "seahorse", false, R"({"action":"key","keys":"a"})",
       "seahorse is protected: agents can't use it. Ask the person with request_help."},
  };
  for (const auto& c : cases) {
    std::optional<testing::ScopedEnv> front, secure;
    if (c.front) front.emplace("QUELT_TEST_FRONTMOST", c.front);
    if (c.secure) secure.emplace("QUELT_TEST_SECURE_INPUT", "1");
    recorder_->clear();
    auto out = gate(*c.g, c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(out) << c.body << " " << (c.front ? c.front : "-") << ": " << out.error().message;
    } else {
      ASSERT_FALSE(out) << c.body << " " << (c.front ? c.front : "-");
      EXPECT_EQ(out.error().message, c.error);
      EXPECT_TRUE(recorder_->events.empty()) << c.body;
      EXPECT_TRUE(last_audit_has("refused: " + c.error.substr(0, 20))) << last_audit();
    }
  }
}

TEST_F(GateTest, ARevokedOrLapsedGrantIsRefusedAtTheGate) {
  auto revoked = grant("grant_revoked", {"computer:use"});
  revoked.revoked = true;
  auto idle = grant("grant_idle", {"computer:use"});
  idle.created = unix_time_s() - 40 * 86400;
  idle.last_used = idle.created;
  const auto gone = grant("grant_gone", {"computer:use"});
  store({revoked, idle});
  for (const oauth::Grant* g : std::vector<const oauth::Grant*>{&revoked, &idle, &gone}) {
    auto out = gate(*g, R"({"action":"key","keys":"a"})");
    ASSERT_FALSE(out) << g->id;
    EXPECT_EQ(out.error().message, "This agent's access was revoked.");
  }
  EXPECT_TRUE(recorder_->events.empty());
}

// Two hosts in one process: what one host's agents spend and where they
// looked, the other's never sees.
TEST_F(GateTest, TwoHostsKeepTheirOwnBudgetsAndSizes) {
  const auto g = grant("grant_twice", {"computer:use"});
  store({g});
  AgentServices other;
  other.context = services_.context;
  auto shot = gate(g, R"({"action":"screenshot","max_width":320,"max_height":200})");
  ASSERT_TRUE(shot) << shot.error().message;
  for (uint32_t i = 1; i < kHourlyActions; ++i) ASSERT_EQ(agent_budget_count(services_, g.id, now_s_), 0);
  EXPECT_FALSE(gate(g, R"({"action":"key","keys":"a"})"));  // the 1,501st on this host
  EXPECT_EQ(services_.pointer.screenshot_size(g.id, 1, 2560, 1600), std::make_pair(320u, 200u));

  EXPECT_EQ(other.pointer.screenshot_size(g.id, 1, 2560, 1600), std::make_pair(1280u, 800u));
  auto there = gate_on(other, g, R"({"action":"key","keys":"b"})");
  ASSERT_TRUE(there) << there.error().message;
  EXPECT_EQ(agent_budget_count(other, g.id, now_s_), 0);  // its third of the hour
  EXPECT_EQ(agent_budget_count(services_, g.id, now_s_), 2);
  EXPECT_EQ(pushes_.size(), 1u);  // told once, by the host that held it
}

// Two hosts in one process: the owner's stop on one host holds its agents
// alone, and its allow forgives only its own budgets.
TEST_F(GateTest, TwoHostsAreStoppedAndReleasedApart) {
  const auto g = grant("grant_stopped", {"computer:use"});
  store({g});
  AgentServices other;
  other.context = services_.context;
  other.questions = std::make_shared<QuestionBoard>(dir_.path() / "other-status.json");
  for (uint32_t i = 0; i < kHourlyActions + 1; ++i) {
    (void)agent_budget_count(services_, g.id, now_s_);
    (void)agent_budget_count(other, g.id, now_s_);
  }
  ASSERT_TRUE(agent_status_op(*other.questions, "stop"));
  EXPECT_EQ(agent_stopped_error(other), std::optional<std::string>(kStoppedText));
  EXPECT_EQ(agent_stopped_error(services_), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "agent-status.json"));

  ASSERT_TRUE(agent_status_op(*other.questions, "allow"));
  EXPECT_EQ(agent_budget_count(other, g.id, now_s_), 0);
  EXPECT_EQ(agent_budget_count(services_, g.id, now_s_), 2);
}

}  // namespace
}  // namespace quelt::computer

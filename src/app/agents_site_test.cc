// The agents page's site on the fake executors: the client check (the
// last to finish wins, nothing lands in a site that has gone), the add task
// (its notice, then a check), and the rows' clicks: a note typed before a
// redraw is the one sent, a grant revoked with the owner's reason.
#include "app/agents_site.h"

#include <gtest/gtest.h>

#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

using store_fakes::FakeWorld;

class AgentsRig {
 public:
  AgentsRig() {
    store = world.make();
    hooks.setup_done = [] { return true; };  // no wizard over the page
    ports.redrawn = [this] { ++redraws; };
    work.check_clients = [this] {
      ++checks;
      return answer;
    };
    work.add_client = [this](McpClient c) -> Result<std::string> {
      added.push_back(c);
      return add_result;
    };
    auto o = std::make_shared<JobOps>();
    o->agent_answer = [this](uint64_t id, bool allow, std::string_view note) -> Result<std::string> {
      answers.push_back(std::to_string(id) + (allow ? " yes [" : " no [") + std::string(note) + "]");
      return std::string();
    };
    o->grants_revoke = [this](const std::optional<std::string>& id, std::string_view reason) -> Result<size_t> {
      revokes.push_back(id.value_or("(all)") + " " + std::string(reason));
      return revoked;
    };
    ops = o;
    context = std::make_shared<AppContext>(AppContext{world.ui, world.background, &notices});
    app = std::make_unique<QueltApp>(store, context, 1, ops, hooks, StartOptions{});
    site = std::make_unique<AgentsSite>(*app, context, 1, ops, ports, work);
    world.drain();
  }
  void snapshot(HostSnapshot s) {
    store->apply_host_state(std::move(s));
    world.ui->run_ready();
  }
  void show_agents() {
    app->select_page(kAgentsPage);
    world.drain();
  }

  testing::ConfigEnv env;
  FakeWorld world;
  std::shared_ptr<Store> store;
  store_fakes::RecordingHooks notices;
  std::shared_ptr<AppContext> context;
  std::shared_ptr<const JobOps> ops;
  RootHooks hooks;
  std::unique_ptr<QueltApp> app;
  TestPorts ports;
  SiteWork work;
  std::unique_ptr<AgentsSite> site;
  int redraws = 0;
  int checks = 0;
  std::vector<McpClientStatus> answer;
  std::vector<McpClient> added;
  Result<std::string> add_result = std::string("Added to Cursor. Restart it to pick Quelt up.");
  std::vector<std::string> answers;
  std::vector<std::string> revokes;
  size_t revoked = 1;
};

std::vector<McpClientStatus> cursor_only(bool added) {
  return {{false, McpClient::claude_code, false},
          {false, McpClient::claude_desktop, false},
          {true, McpClient::cursor, added}};
}

TEST(AgentsSite, EachVisitChecksAndTheLastCheckToFinishWins) {
  AgentsRig rig;
  EXPECT_TRUE(rig.site->mcp_clients().empty()) << "nothing before the first check";
  rig.app->select_page(kAgentsPage);
  rig.app->select_page(kAgentsPage);
  rig.app->select_page(0);  // leaving the page cancels nothing and starts nothing
  rig.world.ui->run_ready();
  ASSERT_EQ(rig.world.background->queued(), 2u);

  // The second check finishes first; the first one, finishing later, wins.
  rig.answer = cursor_only(true);
  rig.world.background->run_newest();
  rig.answer = cursor_only(false);
  rig.world.background->run_oldest();
  const int before = rig.redraws;
  rig.world.ui->run_ready();
  EXPECT_EQ(rig.checks, 2);
  EXPECT_EQ(rig.site->mcp_clients(), cursor_only(false));
  EXPECT_GE(rig.redraws, before + 2);
}

TEST(AgentsSite, ACheckForASiteThatWentIsDropped) {
  AgentsRig rig;
  rig.app->select_page(kAgentsPage);
  rig.world.ui->run_ready();
  rig.site.reset();
  rig.app.reset();
  rig.answer = cursor_only(true);
  rig.world.drain();  // the sanitizer would see a write into the gone view
  EXPECT_EQ(rig.checks, 1);
}

TEST(AgentsSite, TheAddTaskShowsItsOutcomeThenChecksAgain) {
  struct Case {
    const char* what;
    Result<std::string> result;
    WindowId open;
    std::vector<Notice> notices;
    int checks_after;
  };
  const Case cases[] = {
      {"added",
       std::string("Added to Cursor. Restart it to pick Quelt up."),
       1,
       {{Notice::Kind::success, "Added to Cursor. Restart it to pick Quelt up."}},
       1},
      {"refused",
       make_error("/home/me/.cursor/mcp.json isn't a JSON object; fix or remove it first"),
       1,
       {{Notice::Kind::error, "/home/me/.cursor/mcp.json isn't a JSON object; fix or remove it first"}},
       1},
      {"window closed meanwhile", std::string("Added to Cursor. Restart it to pick Quelt up."), 2, {}, 0},
  };
  for (const auto& c : cases) {
    AgentsRig rig;
    rig.answer = cursor_only(false);
    rig.show_agents();
    const int checks = rig.checks;
    (void)rig.site->rows(rig.store->snapshot());
    rig.add_result = c.result;
    ASSERT_TRUE(rig.site->click("add-Cursor", "")) << c.what;
    rig.notices.open = c.open;
    rig.answer = cursor_only(true);
    rig.world.drain();
    EXPECT_EQ(rig.added, std::vector<McpClient>{McpClient::cursor}) << c.what;
    EXPECT_EQ(rig.notices.notices, c.notices) << c.what;
    EXPECT_EQ(rig.checks - checks, c.checks_after) << c.what;
    EXPECT_EQ(rig.site->mcp_clients(), cursor_only(c.checks_after > 0)) << c.what;
  }
}

TEST(AgentsSite, ANoteTypedBeforeARedrawIsTheOneSent) {
  AgentsRig rig;
  rig.show_agents();
  HostSnapshot s;
  s.questions = {QuestionRow{7, false, false, "Send the mail?", {}}, QuestionRow{8, true, false, "Log in", {}}};
  rig.snapshot(s);
  AgentRows rows = rig.site->rows(rig.store->snapshot());
  ASSERT_EQ(rows.questions.size(), 2u);
  EXPECT_EQ(rows.questions[0].controls[0].id, "note-7");
  rig.app->input_changed("note-7", "only to Ann, not the list");
  rig.app->input_changed("note-8", "   ");

  // The once-a-second refresh draws the page again before the click.
  s.now = 5;
  rig.snapshot(s);
  rows = rig.site->rows(rig.store->snapshot());
  EXPECT_EQ(rows.questions[0].controls[0].state, "only to Ann, not the list");
  rig.app->input_changed("note-7", "only to Ann, not the list, today");
  ASSERT_TRUE(rig.site->click("yes-7", ""));
  ASSERT_TRUE(rig.site->click("no-8", ""));
  rig.world.drain();
  // Blank notes go out as none: ipc_agent_answer trims (PipeActions tests).
  const std::vector<std::string> want = {"7 yes [only to Ann, not the list, today]", "8 no [   ]"};
  EXPECT_EQ(rig.answers, want);
  EXPECT_TRUE(rig.notices.notices.empty()) << "an answer taken shows nothing";
}

TEST(AgentsSite, RevokeAndClicksElsewhere) {
  AgentsRig rig;
  rig.show_agents();
  HostSnapshot s;
  s.now = 1000;
  s.agent_grants = {AgentRow{"g-9", "Research bot", "bot.example", "see", 900}};
  rig.snapshot(s);
  (void)rig.site->rows(rig.store->snapshot());
  ASSERT_TRUE(rig.site->click("revoke-g-9", ""));
  rig.world.drain();
  rig.revoked = 0;
  ASSERT_TRUE(rig.site->click("revoke-g-9", ""));
  rig.world.drain();
  EXPECT_EQ(rig.revokes, (std::vector<std::string>{"g-9 by the owner", "g-9 by the owner"}));
  const std::vector<Notice> want = {
      {Notice::Kind::success, "Revoked. It can't use this computer unless you approve it again."},
      {Notice::Kind::error, "it was already revoked"}};
  EXPECT_EQ(rig.notices.notices, want);

  EXPECT_FALSE(rig.site->click("revoke-g-10", "")) << "never drawn";
  rig.app->select_page(4);
  EXPECT_FALSE(rig.site->click("revoke-g-9", "")) << "another page's button of the same name";
  rig.world.drain();
  EXPECT_EQ(rig.revokes.size(), 2u);
}

}  // namespace
}  // namespace quelt::app

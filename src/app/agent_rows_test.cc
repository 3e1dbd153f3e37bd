// The agents page's rows as data: the client rows by what the check found,
// the check's questions, the grant rows' wording of the last use, and the
// question cards with what each of their buttons was drawn to do.
#include "app/agent_rows.h"

#include <gtest/gtest.h>

namespace quelt::app {
namespace {

const Control& last_control(const Row& row) { return row.controls.back(); }

TEST(AgentRows, ClientRowsByWhatTheCheckFound) {
  struct Case {
    const char* what;
    std::vector<McpClientStatus> statuses;
    std::vector<std::string> ends;  // per row: the label of its status element
    std::vector<std::string> buttons;
  };
  const auto none = std::vector<McpClientStatus>{{false, McpClient::claude_code, false},
                                                 {false, McpClient::claude_desktop, false},
                                                 {false, McpClient::cursor, false}};
  const Case cases[] = {
      {"none installed", none, {"Not installed", "Not installed", "Not installed"}, {}},
      {"installed and registered",
       {{true, McpClient::claude_code, true},
        {false, McpClient::claude_desktop, false},
        {true, McpClient::cursor, true}},
       {"Added", "Not installed", "Added"},
       {}},
      {"installed, not registered",
       {{true, McpClient::claude_code, true},
        {true, McpClient::claude_desktop, false},
        {true, McpClient::cursor, false}},
       {"Added", "Add Quelt", "Add Quelt"},
       {"add-Claude Desktop", "add-Cursor"}},
      {"the first rule that matches: added", {{false, McpClient::cursor, true}}, {"Added"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Row> rows;
    AgentActions actions;
    render_mcp_clients(c.statuses, rows, actions);
    ASSERT_EQ(rows.size(), c.statuses.size()) << c.what;
    std::vector<std::string> buttons;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Control& end = last_control(rows[i]);
      EXPECT_EQ(end.label, c.ends[i]) << c.what << " row " << i;
      if (end.label == "Added") {
        EXPECT_EQ(end.kind, ControlKind::status_label);
        EXPECT_EQ(end.colour, Role::success);
      } else if (end.label == "Not installed") {
        EXPECT_EQ(end.kind, ControlKind::caption);
        EXPECT_EQ(end.colour, Role::muted_foreground);
      } else {
        EXPECT_EQ(end.kind, ControlKind::button);
        EXPECT_EQ(end.style, Style::primary);
        EXPECT_EQ(end.icon, "plus");
        buttons.push_back(end.id);
        const AgentClick* click = actions.find(end.id);
        ASSERT_NE(click, nullptr) << end.id;
        EXPECT_EQ(std::get<McpClient>(*click), c.statuses[i].client);
      }
    }
    EXPECT_EQ(buttons, c.buttons) << c.what;
  }
  std::vector<Row> rows;
  AgentActions actions;
  render_mcp_clients(none, rows, actions);
  const std::pair<const char*, const char*> looks[] = {
      {"Claude Code", "square-terminal"}, {"Claude Desktop", "sparkles"}, {"Cursor", "sparkles"}};
  const char* descriptions[] = {"claude mcp add quelt -- quelt mcp", "Adds Quelt to its MCP servers",
                                "Adds Quelt to ~/.cursor/mcp.json"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].kind, RowKind::icon);
    EXPECT_EQ(rows[i].title, looks[i].first);
    EXPECT_EQ(rows[i].icon, looks[i].second);
    EXPECT_EQ(rows[i].tint, Role::primary);
    EXPECT_EQ(rows[i].description, descriptions[i]);
  }
}

TEST(AgentRows, TheCheckAsksRegistrationOnlyOfInstalledClients) {
  std::vector<std::string> asked;
  McpProbe probe;
  probe.installed = [&](McpClient c) {
    asked.push_back(std::string("installed ") + mcp_client_name(c));
    return c != McpClient::claude_desktop;
  };
  probe.registered = [&](McpClient c) {
    asked.push_back(std::string("registered ") + mcp_client_name(c));
    return c == McpClient::cursor;
  };
  const auto found = mcp_clients_check(probe);
  const std::vector<McpClientStatus> want = {{true, McpClient::claude_code, false},
                                             {false, McpClient::claude_desktop, false},
                                             {true, McpClient::cursor, true}};
  EXPECT_EQ(found, want);
  const std::vector<std::string> order = {"installed Claude Code", "registered Claude Code", "installed Claude Desktop",
                                          "installed Cursor", "registered Cursor"};
  EXPECT_EQ(asked, order);
}

TEST(AgentRows, GrantRowsWordTheLastUse) {
  const uint64_t now = 1'800'000'000;
  const std::pair<uint64_t, const char*> cases[] = {
      {now - 90, "just now"},          {now - 3 * 3600, "3 hours ago"},
      {now + 500, "just now"},  // a clock that ran ahead elsewhere
      {now - 3 * 86400, "3 days ago"}, {0, "20833 days ago"},
  };
  for (const auto& [last_used, ago] : cases) {
    std::vector<Row> rows;
    AgentActions actions;
    render_agent_grants({AgentRow{"g-1", "Research bot", "bot.example", "see and use", last_used}}, now, rows, actions);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Research bot \xC2\xB7 bot.example");
    EXPECT_EQ(rows[0].description, std::string("Can see and use; last used ") + ago) << last_used;
    EXPECT_EQ(rows[0].icon, "globe");
    const Control& revoke = last_control(rows[0]);
    EXPECT_EQ(revoke.id, "revoke-g-1");
    EXPECT_EQ(revoke.label, "Revoke");
    EXPECT_EQ(revoke.style, Style::ghost);
    const AgentClick* click = actions.find("revoke-g-1");
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(std::get<RevokeAgentGrant>(std::get<AppJob>(*click)).grant_id, "g-1");
  }
}

TEST(AgentRows, QuestionCards) {
  struct Case {
    QuestionRow question;
    const char* icon;
    const char* title;
    const char* no;
    const char* yes;
  };
  const Case cases[] = {
      {QuestionRow{4, true, false, "Solve the <b>captcha</b>", {}}, "hand", "The agent needs your help", "Can't",
       "Done, hand back"},
      {QuestionRow{9, false, false, "Send the mail to Ann?", {}}, "shield-check", "The agent asks before it acts",
       "Don't", "Allow"},
  };
  std::map<uint64_t, TextInput> notes;
  std::vector<uint64_t> asked;
  NoteFor note = [&](uint64_t id) -> const TextInput& {
    asked.push_back(id);
    auto& input = notes[id];
    input.id = "note-" + std::to_string(id);
    input.placeholder = "A note for the agent (optional)";
    return input;
  };
  notes[9].text = "only to Ann";
  for (const auto& c : cases) {
    std::vector<Row> rows;
    AgentActions actions;
    render_agent_question({c.question}, note, rows, actions);
    ASSERT_EQ(rows.size(), 1u);
    const Row& card = rows[0];
    const std::string id = std::to_string(c.question.id);
    EXPECT_EQ(card.kind, RowKind::stacked);
    EXPECT_EQ(card.icon, c.icon);
    EXPECT_EQ(card.title, c.title);
    EXPECT_EQ(card.description, c.question.text) << "the agent's words, as they are";
    ASSERT_EQ(card.controls.size(), 3u);
    EXPECT_EQ(card.controls[0].kind, ControlKind::text_input);
    EXPECT_EQ(card.controls[0].id, "note-" + id);
    EXPECT_EQ(card.controls[0].placeholder, "A note for the agent (optional)");
    EXPECT_EQ(card.controls[0].state, notes[c.question.id].text);
    EXPECT_EQ(card.controls[1].id, "no-" + id);
    EXPECT_EQ(card.controls[1].label, c.no);
    EXPECT_EQ(card.controls[1].style, Style::ghost);
    EXPECT_EQ(card.controls[2].id, "yes-" + id);
    EXPECT_EQ(card.controls[2].label, c.yes);
    EXPECT_EQ(card.controls[2].style, Style::primary);
    EXPECT_EQ(std::get<AnswerClick>(*actions.find("no-" + id)), (AnswerClick{c.question.id, false}));
    EXPECT_EQ(std::get<AnswerClick>(*actions.find("yes-" + id)), (AnswerClick{c.question.id, true}));
  }
  EXPECT_EQ(asked, (std::vector<uint64_t>{4, 9}));
}

TEST(AgentRows, ConsentQuestionsAreApprovalCards) {
  std::vector<uint64_t> asked;
  TextInput unused;
  NoteFor note = [&](uint64_t id) -> const TextInput& {
    asked.push_back(id);
    return unused;
  };
  const QuestionRow ask{12, false, true, "Research bot wants to use this computer [bot.example]", {"Allow once"}};
  {
    std::vector<Row> rows;
    AgentActions actions;
    render_agent_question({ask}, note, rows, actions);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "An agent asks to use this computer");
    EXPECT_EQ(rows[0].description, "Research bot wants to use this computer");
    const auto* pick = actions.find("pick-12-Allow once");
    ASSERT_NE(pick, nullptr);
    const auto& yes = std::get<AnswerQuestion>(std::get<AppJob>(*pick));
    EXPECT_EQ(yes.question_id, 12u);
    EXPECT_TRUE(yes.allow);
    EXPECT_EQ(yes.note, "Allow once");
    const auto& no = std::get<AnswerQuestion>(std::get<AppJob>(*actions.find("deny")));
    EXPECT_EQ(no.question_id, 12u);
    EXPECT_FALSE(no.allow);
    EXPECT_EQ(no.note, "");
  }
  EXPECT_TRUE(asked.empty()) << "an approval card has no note";

  // Two at once: each refusal answers its own question.
  QuestionRow second = ask;
  second.id = 13;
  std::vector<Row> rows;
  AgentActions actions;
  render_agent_question({ask, QuestionRow{14, false, false, "Delete it?", {}}, second}, note, rows, actions);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(actions.find("deny"), nullptr);
  EXPECT_EQ(std::get<AnswerQuestion>(std::get<AppJob>(*actions.find("deny-12"))).question_id, 12u);
  EXPECT_EQ(std::get<AnswerQuestion>(std::get<AppJob>(*actions.find("deny-13"))).question_id, 13u);
  EXPECT_EQ(rows[1].title, "The agent asks before it acts");
  EXPECT_EQ(asked, std::vector<uint64_t>{14});
}

}  // namespace
}  // namespace quelt::app

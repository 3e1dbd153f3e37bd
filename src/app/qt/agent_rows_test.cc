// The agents page's rows on the renderer offscreen: every button by its
// objectName hands its id back to what the row recorded, the note input
// takes the width its buttons leave and keeps what was typed across a
// redraw, and agents' texts stay plain text.
#include "app/agent_rows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/qt/test_page_view.h"

namespace quelt::app::qt {
namespace {

TEST(AgentRowsView, ButtonsInputsAndPlainTexts) {
  std::map<uint64_t, TextInput> notes;
  NoteFor note = [&](uint64_t id) -> const TextInput& {
    auto& input = notes[id];
    input.id = "note-" + std::to_string(id);
    input.placeholder = "A note for the agent (optional)";
    return input;
  };
  auto draw = [&](AgentActions& actions) {
    std::vector<Row> questions, clients, grants;
    render_agent_question({QuestionRow{3, false, false, "<b>Delete</b> the backups?", {}},
                           QuestionRow{4, false, true, "Bot asks", {"Allow once"}}},
                          note, questions, actions);
    render_mcp_clients({{true, McpClient::claude_code, true},
                        {true, McpClient::claude_desktop, false},
                        {false, McpClient::cursor, false}},
                       clients, actions);
    render_agent_grants({AgentRow{"g1", "Bot", "bot.example", "see this computer", 100}}, 200, grants, actions);
    Page page = page_frame("AI agents", "");
    page.sections.push_back(section("Questions for you", std::move(questions)));
    page.sections.push_back(section("Connect an agent", std::move(clients)));
    page.sections.push_back(section("Agents from other devices", std::move(grants)));
    return page;
  };
  View v;
  AgentActions actions;
  v.show(draw(actions));

  const std::vector<std::string> ids = {"no-3",     "yes-3", "pick-4-Allow once", "deny", "add-Claude Desktop",
                                        "revoke-g1"};
  for (const auto& id : ids) {
    auto* b = v.find<QAbstractButton>(id.c_str());
    ASSERT_NE(b, nullptr) << id;
    EXPECT_TRUE(b->isVisible()) << id;
    b->click();
    EXPECT_NE(actions.find(id), nullptr) << id;
  }
  ASSERT_EQ(v.clicks.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(v.clicks[i], (Click{ids[i], ""}));
  EXPECT_EQ(v.find<QWidget>("add-Claude Code"), nullptr) << "added: no button";
  EXPECT_EQ(v.find<QWidget>("add-Cursor"), nullptr) << "not installed: no button";

  auto* card = v.find<QWidget>("question-3");
  ASSERT_NE(card, nullptr);
  auto* text = card->findChild<QLabel*>(QStringLiteral("description"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->text(), QStringLiteral("<b>Delete</b> the backups?"));

  auto* input = v.find<QLineEdit>("note-3");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->placeholderText(), QStringLiteral("A note for the agent (optional)"));
  auto* yes = v.find<QWidget>("yes-3");
  EXPECT_GT(input->width(), 2 * yes->width()) << "the note takes the room the buttons leave";
  QTest::keyClicks(input, QStringLiteral("not the photos"));
  AgentActions again;
  v.show(draw(again));
  EXPECT_EQ(v.find<QLineEdit>("note-3"), input) << "the same input across a redraw";
  EXPECT_EQ(input->text(), QStringLiteral("not the photos"));
}

}  // namespace
}  // namespace quelt::app::qt

// The question cards, the chat column's lines and the display strip's
// tiles as the remote view draws them, each from a table of cases.
#include "app/remote/ask_cards.h"

#include <gtest/gtest.h>

#include "app/remote/chat_column.h"
#include "app/remote/display_strip.h"
#include "app/remote/fake_ports_test.h"

namespace quelt::app::remote {
namespace {

using json = nlohmann::ordered_json;

std::vector<std::string> ids(const AskCard& card) {
  std::vector<std::string> out;
  for (const auto& b : card.buttons) out.push_back(b.id);
  return out;
}

TEST(AskCards, TitlesTextsAndButtonsByKind) {
  struct Row {
    const char* name;
    const char* question;
    bool owner;
    const char* title;
    const char* text;
    std::vector<std::string> buttons;
  };
  const Row rows[] = {
      {"consent: one button per text choice, then Deny; the text cut before the first \" [\"",
       R"({"id":3,"kind":"consent","text":"Sign in to mail [Yes] [No] [x]","choices":["Yes","No",5]})",
       true,
       "An agent wants to sign in",
       "Sign in to mail",
       {"ask-3-Yes", "ask-3-No", "ask-3-Deny"}},
      {"consent without \" [\" keeps its text",
       R"({"id":3,"kind":"consent","text":"Open[it]"})",
       true,
       "An agent wants to sign in",
       "Open[it]",
       {"ask-3-Deny"}},
      {"help",
       R"({"id":4,"kind":"help","text":"Solve the captcha"})",
       true,
       "An agent needs a hand",
       "Solve the captcha",
       {"ask-4-Done", "ask-4-Can't"}},
      {"no kind: a confirm",
       R"({"id":5,"text":"Delete it? [really]"})",
       true,
       "An agent asks",
       "Delete it? [really]",
       {"ask-5-Allow", "ask-5-Don't"}},
      {"a kind that isn't a text",
       R"({"id":5,"kind":7,"text":"x"})",
       true,
       "An agent asks",
       "x",
       {"ask-5-Allow", "ask-5-Don't"}},
      {"an unknown kind", R"({"id":5,"kind":"weird"})", true, "An agent asks", "", {"ask-5-Allow", "ask-5-Don't"}},
      {"question 7's choice",
       R"({"id":7,"kind":"consent","choices":["Yes"]})",
       true,
       "An agent wants to sign in",
       "",
       {"ask-7-Yes", "ask-7-Deny"}},
      {"no id: 0", R"({"kind":"help"})", true, "An agent needs a hand", "", {"ask-0-Done", "ask-0-Can't"}},
      {"a negative id: 0", R"({"id":-2})", true, "An agent asks", "", {"ask-0-Allow", "ask-0-Don't"}},
      {"a text id: 0", R"({"id":"9"})", true, "An agent asks", "", {"ask-0-Allow", "ask-0-Don't"}},
      {"not the owner: no buttons",
       R"({"id":3,"kind":"consent","text":"a [b]","choices":["Yes"]})",
       false,
       "An agent wants to sign in",
       "a",
       {}},
      {"a text that isn't a text",
       R"({"id":1,"text":["x"]})",
       true,
       "An agent asks",
       "",
       {"ask-1-Allow", "ask-1-Don't"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto cards = ask_cards(json::array({json::parse(r.question)}), r.owner);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].title, r.title);
    EXPECT_EQ(cards[0].text, r.text);
    EXPECT_EQ(ids(cards[0]), r.buttons);
  }
}

TEST(AskCards, EachButtonCarriesItsAnswer) {
  const auto cards = ask_cards(json::parse(R"([{"id":7,"kind":"consent","choices":["Yes"]},{"id":8}])"), true);
  ASSERT_EQ(cards.size(), 2u);
  ASSERT_EQ(cards[0].buttons.size(), 2u);
  EXPECT_EQ(cards[0].buttons[0], (AskButton{"ask-7-Yes", "Yes", true, AgentAnswer{7, true, "Yes"}}));
  EXPECT_EQ(cards[0].buttons[1], (AskButton{"ask-7-Deny", "Deny", false, AgentAnswer{7, false, std::nullopt}}));
  ASSERT_EQ(cards[1].buttons.size(), 2u);
  EXPECT_EQ(cards[1].buttons[0], (AskButton{"ask-8-Allow", "Allow", true, AgentAnswer{8, true, std::nullopt}}));
  EXPECT_EQ(cards[1].buttons[1], (AskButton{"ask-8-Don't", "Don't", false, AgentAnswer{8, false, std::nullopt}}));
  EXPECT_TRUE(ask_cards(json::object(), true).empty()) << "not a list: no cards";
}

TEST(ChatColumn, OwnLinesAreYoursAndAtTheRight) {
  EXPECT_TRUE(chat_rows({}).empty());
  EXPECT_EQ(chat_rows({{"Ann", "hi", false}, {"me as the host knows me", "hello", true}}),
            (std::vector<ChatRow>{{"Ann", "hi", false}, {"You", "hello", true}}));
}

messages::DisplayEntry entry(uint32_t id, uint64_t w, uint64_t h) {
  messages::DisplayEntry e;
  e.id = id;
  e.width = w;
  e.height = h;
  return e;
}

TEST(DisplayStrip, TileWidths) {
  struct Row {
    uint64_t w, h;
    double width;
  };
  const Row rows[] = {
      {1920, 1080, 128}, {1080, 1920, 40.5},   {1920, 0, 128},
      {0, 1080, 128},    {0, 0, 128},          {5120, 1440, 256},
      {7680, 1080, 288}, {4294967295, 1, 288}, {1, 4294967295, 72.0 / 4294967295},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
    EXPECT_DOUBLE_EQ(display_tile_width(r.w, r.h), r.width);
  }
}

TEST(DisplayStrip, TilesOnlyFromTwoDisplaysWithTheShownOnesMarked) {
  EXPECT_TRUE(strip_tiles({entry(1, 1920, 1080)}, {1}).empty());
  EXPECT_TRUE(strip_tiles({}, {}).empty());
  EXPECT_EQ(strip_tiles({entry(1, 1920, 1080), entry(2, 1080, 1920)}, {2}),
            (std::vector<StripTile>{{1, 128, false, 1920, 1080}, {2, 40.5, true, 1080, 1920}}));
}

struct StripView : ::testing::Test, RemoteFixture {};

TEST_F(StripView, TheViewsStripFollowsPreviewsFullScreenAndTheStreams) {
  open(7, {1, 2});
  // Streaming display 1 alone.
  std::vector<messages::DisplayEntry> entries{entry(1, 640, 360), entry(2, 640, 360)};
  shared->host.set_displays({viewer::RemoteDisplay{1, 640, 360}}, entries);
  auto tiles = strip_tiles(*view);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_TRUE(tiles[0].shown);
  EXPECT_FALSE(tiles[1].shown);
  view->select_display(2);
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"selectDisplay","id":2})")});
  view->toggle_full_screen();
  EXPECT_TRUE(strip_tiles(*view).empty()) << "none in full screen";
}

}  // namespace
}  // namespace quelt::app::remote

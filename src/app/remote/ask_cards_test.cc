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

using Ask = messages::server::AgentAsk;
using Choices = std::optional<std::vector<std::string>>;

TEST(AskCards, TitlesTextsAndButtonsByKind) {
  struct Row {
    const char* name;
    Ask question;
    bool owner;
    const char* title;
    const char* text;
    std::vector<std::string> buttons;
  };
  const Row rows[] = {
      {"consent: one button per choice, then Deny; the text cut before the first \" [\"",
       {3, "consent", "Sign in to mail [Yes] [No] [x]", Choices{{"Yes", "No"}}},
       true,
       "An agent wants to sign in",
       "Sign in to mail",
       {"ask-3-Yes", "ask-3-No", "ask-3-Deny"}},
      {"consent without \" [\" keeps its text",
       {3, "consent", "Open[it]", std::nullopt},
       true,
       "An agent wants to sign in",
       "Open[it]",
       {"ask-3-Deny"}},
      {"help",
       {4, "help", "Solve the captcha", std::nullopt},
       true,
       "An agent needs a hand",
       "Solve the captcha",
       {"ask-4-Done", "ask-4-Can't"}},
      {"confirm keeps its brackets",
       {5, "confirm", "Delete it? [really]", std::nullopt},
       true,
       "An agent asks",
       "Delete it? [really]",
       {"ask-5-Allow", "ask-5-Don't"}},
      {"an unknown kind: a confirm",
       {5, "weird", "", std::nullopt},
       true,
       "An agent asks",
       "",
       {"ask-5-Allow", "ask-5-Don't"}},
      {"question 7's choice",
       {7, "consent", "", Choices{{"Yes"}}},
       true,
       "An agent wants to sign in",
       "",
       {"ask-7-Yes", "ask-7-Deny"}},
      {"not the owner: no buttons",
       {3, "consent", "a [b]", Choices{{"Yes"}}},
       false,
       "An agent wants to sign in",
       "a",
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto cards = ask_cards({r.question}, r.owner);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].title, r.title);
    EXPECT_EQ(cards[0].text, r.text);
    EXPECT_EQ(ids(cards[0]), r.buttons);
  }
}

TEST(AskCards, EachButtonCarriesItsAnswer) {
  const auto cards =
      ask_cards({Ask{7, "consent", "", Choices{{"Yes"}}}, Ask{8, "confirm", "Send it?", std::nullopt}}, true);
  ASSERT_EQ(cards.size(), 2u);
  ASSERT_EQ(cards[0].buttons.size(), 2u);
  EXPECT_EQ(cards[0].buttons[0], (AskButton{"ask-7-Yes", "Yes", true, AgentAnswer{7, true, "Yes"}}));
  EXPECT_EQ(cards[0].buttons[1], (AskButton{"ask-7-Deny", "Deny", false, AgentAnswer{7, false, std::nullopt}}));
  ASSERT_EQ(cards[1].buttons.size(), 2u);
  EXPECT_EQ(cards[1].buttons[0], (AskButton{"ask-8-Allow", "Allow", true, AgentAnswer{8, true, std::nullopt}}));
  EXPECT_EQ(cards[1].buttons[1], (AskButton{"ask-8-Don't", "Don't", false, AgentAnswer{8, false, std::nullopt}}));
  EXPECT_TRUE(ask_cards({}, true).empty());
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

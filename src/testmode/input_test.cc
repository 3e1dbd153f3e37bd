#include "testmode/input.h"

#include <gtest/gtest.h>

#include <limits>

#include "testmode/cursor.h"

namespace quelt {
namespace {

// The state is process-wide: each test starts from whatever the last left.
struct InputFixture : ::testing::Test {
  void SetUp() override { testmode_clear_input(); }
  nlohmann::ordered_json last() { return testmode_recorded_input().events.back(); }
};

TEST_F(InputFixture, EventsAreRecordedInTheirJsonForm) {
  struct Case {
    InputEvent event;
    const char* json;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {MouseMove{0.25f, 0.5f, 0}, R"({"t":"move","x":0.25,"y":0.5,"stream":0})"},
      {MouseMove{inf, 0.5f, 1}, R"({"t":"move","x":null,"y":0.5,"stream":1})"},
      {MouseDown{2}, R"({"t":"down","button":2})"},
      {MouseUp{0}, R"({"t":"up","button":0})"},
      {Scroll{0.5f, -1.0f}, R"({"t":"scroll","dx":0.5,"dy":-1.0})"},
      {KeyDown{65}, R"({"t":"keydown","keycode":65})"},
      {KeyUp{65}, R"({"t":"keyup","keycode":65})"},
      {Gamepad{1, 1, 3, 0.1f}, R"({"t":"gamepad","pad":1,"kind":1,"index":3,"value":0.10000000149011612})"},
      {MouseMoveBy{-3.0f, 4.0f}, R"({"t":"moveBy","dx":-3.0,"dy":4.0})"},
      {Pen{true, 0.5f, -30, 12, 90.0f},
       R"({"t":"pen","near":true,"pressure":0.5,"tiltX":-30,"tiltY":12,"twist":90.0})"},
  };
  TestInjector injector;
  for (const auto& c : cases) {
    injector.handle_event(c.event);
    EXPECT_EQ(last(), nlohmann::ordered_json::parse(c.json)) << c.json;
  }
  EXPECT_EQ(testmode_recorded_input().events.size(), std::size(cases));
}

TEST_F(InputFixture, TextEventsAreNotRecordedButTypedTextIs) {
  TestInjector injector;
  Text piece;
  piece.len = 1;
  piece.bytes[0] = 'a';
  injector.handle_event(piece);
  EXPECT_TRUE(testmode_recorded_input().events.empty());
  EXPECT_TRUE(injector.type_text("abc"));
  EXPECT_EQ(last(), nlohmann::ordered_json::parse(R"({"t":"text","text":"abc"})"));
}

TEST_F(InputFixture, PastesSurviveClearing) {
  TestInjector injector;
  uint32_t before = testmode_recorded_input().pastes;
  injector.paste();
  injector.paste();
  injector.handle_event(KeyDown{1});
  testmode_clear_input();
  RecordedInput in = testmode_recorded_input();
  EXPECT_TRUE(in.events.empty());
  EXPECT_EQ(in.pastes, before + 2);
}

TEST_F(InputFixture, PlacementsMoveTheTestPointer) {
  TestInjector injector;
  injector.handle_event(MouseMove{0.25f, 0.5f, 1});
  PointerSpot now = testmode_pointer_spot();
  auto spot = std::get_if<PointerOnStream>(&now);
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->stream, 1);
  EXPECT_FLOAT_EQ(spot->x, 0.25f);
  injector.handle_event(MouseMoveBy{5, 5});  // relative moves leave the spot alone
  now = testmode_pointer_spot();
  EXPECT_NE(std::get_if<PointerOnStream>(&now), nullptr);
  injector.move_to_display(3, 0.5f, 0.75f);
  now = testmode_pointer_spot();
  auto on_display = std::get_if<PointerOnDisplay>(&now);
  ASSERT_NE(on_display, nullptr);
  EXPECT_EQ(on_display->display, 3u);
  EXPECT_EQ(last(), nlohmann::ordered_json::parse(R"({"t":"move","x":0.5,"y":0.75,"display":3})"));
}

TEST(TestClipboardTest, PlainTextClearsTheRichPart) {
  TestClipboard clip;
  clip.set_rich("t", "<b>t</b>", std::string("\x89PNG", 4));
  EXPECT_EQ(clip.get_image(), std::string("\x89PNG", 4));
  TestClip rich = testmode_clipboard_rich();
  EXPECT_EQ(rich.text, "t");
  EXPECT_EQ(rich.html, "<b>t</b>");
  clip.set_text("x");
  rich = testmode_clipboard_rich();
  EXPECT_EQ(rich.text, "x");
  EXPECT_FALSE(rich.html);
  EXPECT_FALSE(rich.image);
  EXPECT_EQ(testmode_clipboard_text(), "x");
}

TEST(TestFitRequests, KeptInOrderWithStops) {
  size_t before = testmode_fit_requests().size();
  testmode_note_request(std::pair<uint32_t, uint32_t>{1280, 720});
  testmode_note_request(std::nullopt);
  auto all = testmode_fit_requests();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before], (FitSize{{1280, 720}}));
  EXPECT_EQ(all[before + 1], FitSize{});
}

}  // namespace
}  // namespace quelt

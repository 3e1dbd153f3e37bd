#include "computer/keys.h"

#include <gtest/gtest.h>

namespace quelt::computer {
namespace {

TEST(KeyCombo, ParsesWithModifiersFirst) {
  struct Case {
    std::string text;
    std::vector<uint16_t> codes;
  };
  const Case cases[] = {
      {"Ctrl + Shift + T", {59, 56, 17}},
      {"t+ctrl+shift", {59, 56, 17}},
      {"shift+1", {56, 18}},
      {"!", {18}},
      {"A", {0}},
      {"plus", {24}},
      {"Escape ", {53}},
      {"cmd+win+fn+a", {55, 55, 63, 0}},
      {"a+a", {0, 0}},
      {"del+delete+backspace", {117, 51, 51}},
      {"f1+f12+pagedown+up", {122, 111, 121, 126}},
  };
  for (const auto& c : cases) {
    auto got = parse_key_combo(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.codes) << c.text;
  }
}

TEST(KeyCombo, RefusesUnknownPiecesAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"ctrl++", "unknown key "},
      {"", "unknown key "},
      {"ctrl+", "unknown key "},
      {"F13", "unknown key F13"},
      {" Bogus +a", "unknown key  Bogus "},
      {"é", "unknown key é"},
  };
  for (const auto& [text, message] : cases) {
    auto got = parse_key_combo(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message, message);
  }
}

TEST(KeyChars, TableAndEvents) {
  EXPECT_EQ(keycode_for_char(U'a'), (CharKey{0, false}));
  EXPECT_EQ(keycode_for_char(U'q'), (CharKey{12, false}));
  EXPECT_EQ(keycode_for_char(U'Z'), (CharKey{6, true}));
  EXPECT_EQ(keycode_for_char(U'9'), (CharKey{25, false}));
  EXPECT_EQ(keycode_for_char(U'('), (CharKey{25, true}));
  EXPECT_EQ(keycode_for_char(U'~'), (CharKey{50, true}));
  EXPECT_EQ(keycode_for_char(U'"'), (CharKey{39, true}));
  EXPECT_EQ(keycode_for_char(U'\n'), (CharKey{36, false}));
  EXPECT_EQ(keycode_for_char(U'\r'), std::nullopt);
  EXPECT_EQ(keycode_for_char(U'é'), std::nullopt);
  EXPECT_EQ(keycode_for_char(0x7f), std::nullopt);

  auto t = key_events_for_text("a\tB");
  const std::vector<InputEvent> want = {KeyDown{0},  KeyUp{0},    KeyDown{48}, KeyUp{48},
                                        KeyDown{56}, KeyDown{11}, KeyUp{11},   KeyUp{56}};
  EXPECT_EQ(t.events, want);
  EXPECT_EQ(t.without_key, 0u);
  auto broken = key_events_for_text("Ab\ré");
  EXPECT_EQ(broken.without_key, 2u);
  EXPECT_EQ(broken.events.size(), 6u);
}

}  // namespace
}  // namespace quelt::computer

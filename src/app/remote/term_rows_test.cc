#include "app/remote/term_rows.h"

#include <gtest/gtest.h>

#include "app/remote/term_view.h"
#include "base/base64.h"

namespace quelt::app::remote {
namespace {

const TermHsla kFg{0, 0, 0.9f, 1};
const TermHsla kBg{0.6f, 0.15f, 0.06f, 1};

struct Screen {
  TermView view{[](messages::ClientTerm) {}, [] { return std::string(); }};
  explicit Screen(bool open = true) {
    if (open) view.fit_size(656, 420);  // 81 x 24
  }
  void feed(std::string_view bytes) { view.on_host_message(messages::term::Output{base64::encode(bytes), 0}); }
  TermRow row(uint16_t r) { return term_row_runs(view, r, kFg, kBg); }
};

TermHsla hsla_of(uint8_t r, uint8_t g, uint8_t b) { return term_rgb_to_hsla({r, g, b}); }

TEST(TermRows, CursorOnTheSecondCellGivesTwoRunsThenTheBlanks) {
  Screen s;
  s.feed("ab\x1b[D");  // the cursor back onto b
  const TermRow row = s.row(0);
  EXPECT_EQ(row.text, "ab" + std::string(79, ' '));
  ASSERT_EQ(row.runs.size(), 3u);
  EXPECT_EQ(row.runs[0], (TermRun{0, 1, kFg, false, std::nullopt}));
  EXPECT_EQ(row.runs[1], (TermRun{1, 2, kBg, false, kFg}));
  EXPECT_EQ(row.runs[2], (TermRun{2, 81, kFg, false, std::nullopt}));
  EXPECT_EQ(row.columns, (std::vector<uint16_t>{0, 1, 2, 81}));
}

TEST(TermRows, APlainRowIsOneRun) {
  Screen s;
  s.feed("hello\r\n");
  const TermRow row = s.row(0);
  ASSERT_EQ(row.runs.size(), 1u);
  EXPECT_EQ(row.runs[0], (TermRun{0, 81, kFg, false, std::nullopt}));
}

TEST(TermRows, TheCursorShowsOnlyWhileOpenAndNotHidden) {
  {
    Screen closed(false);
    closed.feed("ab\x1b[D");
    EXPECT_EQ(closed.row(0).runs.size(), 1u);
  }
  {
    Screen hidden;
    hidden.feed("ab\x1b[D\x1b[?25l");
    EXPECT_EQ(hidden.row(0).runs.size(), 1u);
    hidden.feed("\x1b[?25h");
    EXPECT_EQ(hidden.row(0).runs.size(), 3u);
  }
  {
    Screen other_row;
    other_row.feed("ab\r\n");
    EXPECT_EQ(other_row.row(0).runs.size(), 1u);  // the cursor is on row 1
    EXPECT_EQ(other_row.row(1).runs.size(), 2u);  // the cursor cell, then the blanks
  }
}

TEST(TermRows, AnInverseCellUnderTheCursorShowsNormally) {
  Screen s;
  s.feed("\x1b[7mx\x1b[0my\x1b[2D");  // the cursor on the inverse x
  const TermRow row = s.row(0);
  ASSERT_GE(row.runs.size(), 1u);
  EXPECT_EQ(row.runs[0], (TermRun{0, 81, kFg, false, std::nullopt}));
  s.feed("\x1b[C");  // off it: x inverted, y under the cursor inverted too
  const TermRow moved = s.row(0);
  ASSERT_GE(moved.runs.size(), 2u);
  EXPECT_EQ(moved.runs[0], (TermRun{0, 2, kBg, false, kFg}));
}

TEST(TermRows, ColoursBoldAndBackgroundsThroughThePalette) {
  Screen s;
  s.feed("\x1b[31mr\x1b[1mB\x1b[0;44mb\x1b[38;2;1;2;3mt\x1b[0;7;32mi\x1b[0m\r\n");
  const TermRow row = s.row(0);
  ASSERT_GE(row.runs.size(), 6u);
  EXPECT_EQ(row.runs[0], (TermRun{0, 1, hsla_of(0xcd, 0x31, 0x31), false, std::nullopt}));
  EXPECT_EQ(row.runs[1], (TermRun{1, 2, hsla_of(0xcd, 0x31, 0x31), true, std::nullopt}));
  EXPECT_EQ(row.runs[2], (TermRun{2, 3, kFg, false, hsla_of(0x24, 0x72, 0xc8)}));
  EXPECT_EQ(row.runs[3], (TermRun{3, 4, hsla_of(1, 2, 3), false, hsla_of(0x24, 0x72, 0xc8)}));
  // Inverse with no background of its own: the default background becomes the text.
  EXPECT_EQ(row.runs[4], (TermRun{4, 5, kBg, false, hsla_of(0x0d, 0xbc, 0x79)}));
}

TEST(TermRows, AWideCharacterComesOnce) {
  Screen s;
  s.feed(
      "\xe4\xb8\xad"
      "a\r\n");  // U+4E2D takes two cells
  const TermRow row = s.row(0);
  EXPECT_EQ(row.text,
            "\xe4\xb8\xad"
            "a" +
                std::string(78, ' '));
  ASSERT_EQ(row.runs.size(), 1u);
  EXPECT_EQ(row.runs[0].end, row.text.size());
  EXPECT_EQ(row.columns, (std::vector<uint16_t>{0, 81}));
  s.feed("\x1b[31m\xe4\xb8\xad\x1b[0mb");  // a run after the wide one starts two columns on
  const TermRow coloured = s.row(1);
  ASSERT_GE(coloured.runs.size(), 2u);
  EXPECT_EQ(coloured.columns[0], 0);
  EXPECT_EQ(coloured.columns[1], 2);
}

TEST(TermRows, TheAlternateGridWhileItIsOn) {
  Screen s;
  s.feed("main\r\n");
  s.feed(
      "\x1b[?1049h\x1b[H"
      "full screen");
  EXPECT_TRUE(s.view.screen().alt_screen());
  EXPECT_EQ(s.row(0).text.substr(0, 11), "full screen");
  s.feed("\x1b[?1049l");
  EXPECT_FALSE(s.view.screen().alt_screen());
  EXPECT_EQ(s.row(0).text.substr(0, 5), "main ");
}

TEST(TermRows, ARowPastTheGridIsEmpty) {
  Screen s;
  const TermRow row = s.row(500);
  EXPECT_TRUE(row.text.empty());
  EXPECT_TRUE(row.runs.empty());
}

}  // namespace
}  // namespace quelt::app::remote

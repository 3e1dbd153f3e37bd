#include "base/text.h"
#include "base/percent.h"

#include <gtest/gtest.h>

#include <array>

namespace quelt::text {
namespace {

TEST(Text, PercentEncodeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(text::percent_encode_unreserved("Az09-._~"), "Az09-._~");
  EXPECT_EQ(text::percent_encode_unreserved("a b/é%&#="), "a%20b%2F%C3%A9%25%26%23%3D");
  EXPECT_EQ(text::percent_encode_unreserved(std::string("\0\x7f", 2)), "%00%7F");
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("  YES \t\r\n"), "YES");
  EXPECT_EQ(trim("\u00a0\u3000a b\u2003"), "a b");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim("x"), "x");
}

TEST(Text, Utf8ValidityRefusesOverlongsSurrogatesAndTruncation) {
  EXPECT_TRUE(utf8_valid("plain \u00e9\u4e2d\U0001F600"));
  EXPECT_FALSE(utf8_valid("\xc0\xaf"));      // overlong '/'
  EXPECT_FALSE(utf8_valid("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(utf8_valid("\xe4\xb8"));      // cut short
  EXPECT_FALSE(utf8_valid("\xff"));
}

TEST(Text, SplitSpaceBreaksAtRunsOfUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_space("computer:view  openid"), (V{"computer:view", "openid"}));
  EXPECT_EQ(split_space("\u3000a\u00a0b\t\n"), (V{"a", "b"}));
  EXPECT_EQ(split_space(" \t "), V{});
  EXPECT_EQ(split_space("a\xff"
                        "b c"),
            (V{"a\xff"
               "b",
               "c"}));
}

TEST(Text, SplitDropsEmptyPieces) {
  auto parts = split_any(" a,,b  c,", ", ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "a");
  EXPECT_EQ(parts[2], "c");
  EXPECT_TRUE(split_any(" , ", ", ").empty());
}

TEST(Text, HexLowerWritesTwoDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode(bytes, 4), "000fa0ff");
}

}  // namespace
}  // namespace quelt::text

namespace quelt::text {
namespace {

TEST(DebugQuote, EscapesAsMessagesShowValues) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"desk", R"("desk")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("x\0y", 3), R"("x\0y")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.want) << c.in;
}

TEST(NumberedName, CountsBeforeTheLastDot) {
  const std::array<std::array<const char*, 2>, 7> rows = {{
      {"report.pdf", "report (1).pdf"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README (1)"},
      {".bashrc", ".bashrc (1)"},
      {"Quelt 2026-12-16 09-05 Front Desk.mp4", "Quelt 2026-12-16 09-05 Front Desk (1).mp4"},
      {"trailing.", "trailing (1)."},
      {"", " (1)"},
  }};
  for (const auto& [name, first] : rows) {
    EXPECT_EQ(numbered_name(name, 0), name);
    EXPECT_EQ(numbered_name(name, 1), first) << name;
  }
  EXPECT_EQ(numbered_name("report.pdf", 12), "report (12).pdf");
}

}  // namespace
}  // namespace quelt::text

TEST(Utf8Lossy, BrokenBytesBecomeReplacementCharacters) {
  EXPECT_EQ(quelt::text::utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(quelt::text::utf8_lossy("a\xFF"
                                    "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(quelt::text::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(quelt::text::utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(quelt::text::utf8_lossy(""), "");
}

TEST(TextTest, HexDigitValues) {
  const std::pair<char, int> rows[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                       {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'%', -1}, {'\0', -1}};
  for (const auto& [c, v] : rows) EXPECT_EQ(quelt::text::hex_digit_value(c), v) << c;
}

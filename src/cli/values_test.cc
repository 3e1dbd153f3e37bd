#include "cli/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>

#include "testing/temp_dir.h"

namespace quelt::cli {
namespace {

TEST(Duration, ReadsNumbersWithOneUnitLetter) {
  struct Case {
    const char* text;
    std::optional<uint64_t> secs;
  };
  const Case cases[] = {
      {"90", 90},
      {"1w", 604800},
      {" 30m ", 1800},
      {"24h", 86400},
      {"7d", 604800},
      {"0s", 0},
      {"24H", std::nullopt},
      {"1.5h", std::nullopt},
      {"10mins", std::nullopt},
      {"+5m", std::nullopt},
      {"", std::nullopt},
      {"h", std::nullopt},
      {"-1m", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"30000000000000000w", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = duration_parse(c.text);
    if (c.secs) {
      ASSERT_TRUE(r) << c.text << ": " << r.message();
      EXPECT_EQ(*r, *c.secs) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.message(), "expected a duration like 30m, 24h or 7d");
    }
  }
}

TEST(Point, ReadsTwoNumbersAndNamesTheFailingPart) {
  auto p = point_parse("0.5,0.25");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Point{0.5f, 0.25f}));
  auto spaced = point_parse(" 0.5 , 0.25 ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, (Point{0.5f, 0.25f}));
  auto negative = point_parse("2,-1");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->y, -1.0f);
  auto inf = point_parse("INF,nan");
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(inf->x));
  EXPECT_TRUE(std::isnan(inf->y));

  const std::pair<const char*, const char*> refused[] = {{"0.5", "x,y"}, {"a,1", "x"}, {"1,2,3", "y"},
                                                         {",1", "x"},    {"1,", "y"},  {"0x1,1", "x"}};
  for (const auto& [text, reason] : refused) {
    auto r = point_parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.message(), reason) << text;
  }
}

TEST(Numbers, RangesAndSigns) {
  EXPECT_EQ(*read_port("0"), 0);
  EXPECT_EQ(*read_port("65535"), 65535);
  EXPECT_FALSE(read_port("65536"));
  EXPECT_FALSE(read_port("abc"));
  EXPECT_FALSE(read_port("+1"));
  EXPECT_FALSE(read_port(""));

  EXPECT_EQ(*read_int32("-5"), -5);
  EXPECT_EQ(*read_int32("2147483647"), std::numeric_limits<int32_t>::max());
  EXPECT_FALSE(read_int32("2147483648"));

  EXPECT_EQ(*read_whole("+7"), 7u);
  EXPECT_EQ(*read_whole("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(read_whole("18446744073709551616"));
  EXPECT_FALSE(read_whole("-1"));
  EXPECT_FALSE(read_whole("-"));
  EXPECT_FALSE(read_whole("1.5"));
  EXPECT_FALSE(read_whole("++1"));

  EXPECT_DOUBLE_EQ(*read_float("0.5"), 0.5);
  EXPECT_DOUBLE_EQ(*read_float("1e0"), 1.0);
  EXPECT_TRUE(std::isinf(*read_float("infinity")));
  EXPECT_FALSE(read_float("0x10"));
  EXPECT_FALSE(read_float("1e999"));
  EXPECT_FALSE(read_float(" 1"));
  EXPECT_FALSE(read_float("one"));
}

TEST(CheckValue, ChoicesAreExactAndPathsNonEmpty) {
  ArgSpec action;
  action.kind = ArgKind::Text;
  action.choices = {"on", "off"};
  EXPECT_TRUE(check_value(action, "on"));
  auto bad = check_value(action, "On");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.message().find("possible values: on, off"), std::string::npos);

  ArgSpec path;
  path.kind = ArgKind::Path;
  EXPECT_FALSE(check_value(path, ""));
  EXPECT_TRUE(check_value(path, "\xff-not-utf8"));

  ArgSpec text;
  text.kind = ArgKind::Text;
  EXPECT_FALSE(check_value(text, "\xff"));
}

}  // namespace
}  // namespace quelt::cli

namespace quelt::cli {
namespace {

TEST(ProbeKeys, OnlyBackslashNAndBackslashTAreEscapes) {
  EXPECT_EQ(probe_keys_unescape(std::nullopt), std::nullopt);
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::initializer_list<Case>{{"a\\nb", "a\nb"},
                                                   {"\\\\n", "\\\n"},
                                                   {"\\t\\n", "\t\n"},
                                                   {"\\", "\\"},
                                                   {"a\\x\\", "a\\x\\"},
                                                   {"\\\\t", "\\\t"},
                                                   {"", ""}}) {
    EXPECT_EQ(probe_keys_unescape(c.in), c.out) << c.in;
  }
}

TEST(TokenArgument, TypedOrTheFirstLineOfAFileOrStandardInput) {
  quelt::testing::TempDir dir;
  auto file_with = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  EXPECT_EQ(*token_argument(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(*token_argument("typed", std::nullopt), "typed");
  struct Case {
    const char* text;
    const char* token;  // null: refused
  } cases[] = {
      {"abc123\n", "abc123"},  {"  abc123 \r\nsecond line\n", "abc123"}, {"abc123", "abc123"}, {"", nullptr},
      {"\nabc123\n", nullptr},
  };
  for (const auto& c : cases) {
    auto got = token_argument(std::nullopt, file_with("token", c.text));
    if (c.token) {
      ASSERT_TRUE(got) << c.text << ": " << got.message();
      EXPECT_EQ(*got, c.token) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_NE(got.message().find("no token in"), std::string::npos) << got.message();
    }
  }
  auto missing = token_argument(std::nullopt, dir / "not-there");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("can't read the token from"), std::string::npos) << missing.message();

  std::FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  std::fputs("from-stdin\n", in);
  std::rewind(in);
  auto piped = token_argument(std::nullopt, std::filesystem::path("-"), in);
  std::fclose(in);
  ASSERT_TRUE(piped) << piped.message();
  EXPECT_EQ(*piped, "from-stdin");
}

}  // namespace
}  // namespace quelt::cli

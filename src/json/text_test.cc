#include "json/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "json/record.h"

namespace quelt::json {
namespace {

TEST(WriteDouble, ShortestWithFractionOrExponent) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {1920, "1920.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.0001234, "0.0001234"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {59.94, "59.94"},
      {100, "100.0"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_double(out, c.v);
    EXPECT_EQ(out, c.text);
  }
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
    std::string out;
    write_double(out, v);
    EXPECT_EQ(out, "null");
  }
}

TEST(WriteFloat, ShortestForSinglePrecision) {
  struct Case {
    float v;
    const char* text;
  };
  const Case cases[] = {{1.0f, "1.0"},      {0.1f, "0.1"},
                        {1.25f, "1.25"},    {16777216.0f, "16777216.0"},
                        {1e13f, "1e13"},    {3.4028235e38f, "3.4028235e38"},
                        {1e-6f, "0.000001"}};
  for (const auto& c : cases) {
    std::string out;
    write_float(out, c.v);
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  write_float(out, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(out, "null");
}

TEST(WriteDouble, ReadsBackExactly) {
  for (double v : {0.1, 1.0 / 3, 2.0 / 3 * 1e300, 4.9406564584124654e-324, 123.456e-10, 6.02214076e23}) {
    std::string out;
    write_double(out, v);
    Reader r(out, true);
    Number n;
    ASSERT_TRUE(r.number(n)) << out;
    EXPECT_EQ(n.f, v) << out;
  }
}

TEST(WriteString, EscapesOnlyQuoteBackslashAndControls) {
  std::string out;
  write_string(out, "a\"b\\c\n\t\x01/é\x7f");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001/é\x7f\"");
}

// Long runs are passed over eight bytes at a time: a byte that needs a look
// of its own must be seen wherever it falls in a word, and every plain byte
// kept as it is.
TEST(WriteString, EachByteIsWrittenAloneAtEveryPlaceInALongString) {
  const std::string fill(24, 'a');
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::string want;
    switch (c) {
      case '"': want = "\\\""; break;
      case '\\': want = "\\\\"; break;
      case '\b': want = "\\b"; break;
      case '\f': want = "\\f"; break;
      case '\n': want = "\\n"; break;
      case '\r': want = "\\r"; break;
      case '\t': want = "\\t"; break;
      default:
        if (b < 0x20) {
          want = "\\u00";
          want += ::quelt::text::kHexLower[b >> 4];
          want += ::quelt::text::kHexLower[b & 15];
        } else if (b >= 0x80) {
          want = "\xEF\xBF\xBD";  // a lone byte above 0x7f is not UTF-8
        } else {
          want = std::string(1, c);
        }
    }
    for (size_t at = 0; at <= 17; ++at) {
      std::string text = fill;
      text[at] = c;
      std::string out;
      write_string(out, text);
      EXPECT_EQ(out, "\"" + fill.substr(0, at) + want + fill.substr(at + 1) + "\"") << "byte " << b << " at " << at;
    }
  }
  std::string out;
  write_string(out,
               "0123456789abcdef\xe2\x82\xac"
               "0123456789\"");
  EXPECT_EQ(out,
            "\"0123456789abcdef\xe2\x82\xac"
            "0123456789\\\"\"");
}

TEST(WriteString, InvalidUtf8BecomesReplacementCharacters) {
  std::string out;
  write_string(out,
               "a\xff"
               "b\xc3(\xe2\x82\xac");
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD(\xe2\x82\xac\"");
  Reader r(out, true);
  std::string scratch;
  std::string_view back;
  EXPECT_TRUE(r.string(back, scratch)) << r.error();
}

TEST(Reader, NumbersKeepExactIntegers) {
  struct Case {
    const char* text;
    Number::Kind kind;
  };
  const Case cases[] = {{"0", Number::kUnsigned},
                        {"18446744073709551615", Number::kUnsigned},
                        {"18446744073709551616", Number::kFloat},
                        {"-9223372036854775808", Number::kSigned},
                        {"-9223372036854775809", Number::kFloat},
                        {"-0", Number::kFloat},
                        {"1.0", Number::kFloat},
                        {"1e2", Number::kFloat}};
  for (const auto& c : cases) {
    Reader r(c.text, true);
    Number n;
    ASSERT_TRUE(r.number(n)) << c.text;
    EXPECT_EQ(n.kind, c.kind) << c.text;
  }
  Reader big("1e400", true);
  Number n;
  EXPECT_FALSE(big.number(n));
  EXPECT_EQ(big.error(), "number out of range at line 1 column 5");
}

TEST(Reader, StringsDecodeEscapesAndCheckUtf8) {
  struct Case {
    const char* text;
    const char* value;  // null: refused
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20ac\ud83d\ude00")", "é€😀"},
      {"\"caf\xc3\xa9\"", "café"},
      {"\"\xff\"", nullptr},
      {"\"\xc3\"", nullptr},
      {"\"\xed\xa0\x80\"", nullptr},
      {R"("\ud83d")", nullptr},
      {R"("\ude00")", nullptr},
      {R"("\x")", nullptr},
      {R"("\u12")", nullptr},
      {"\"abc", nullptr},
  };
  for (const auto& c : cases) {
    Reader r(c.text, true);
    std::string scratch;
    std::string_view s;
    bool ok = r.string(s, scratch);
    if (c.value) {
      ASSERT_TRUE(ok) << c.text << ": " << r.error();
      EXPECT_EQ(s, c.value);
    } else {
      EXPECT_FALSE(ok) << c.text;
    }
  }
}

TEST(Any, KeepsOrderIntegersAndWritesShortestFloats) {
  auto a = Any::from_text(R"( {"z":1, "a":[1e2, -0, 18446744073709551615, -5, 0.5], "m":{"k":null,"b":true}} )");
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ(a->text(), R"({"z":1,"a":[100.0,-0.0,18446744073709551615,-5,0.5],"m":{"k":null,"b":true}})");
  EXPECT_FALSE(Any::from_text(R"({"a":1,"a":2})").ok());
  EXPECT_FALSE(Any::from_text("[1,]").ok());
  EXPECT_TRUE(Any{}.is_null());
}

}  // namespace
}  // namespace quelt::json

#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quelt::base64 {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  // RFC 4648 section 10.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(encode(plain), coded) << plain;
    auto back = decode_canonical(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, plain);
  }
  EXPECT_EQ(encode(std::string("\xfb\xff\x00", 3)), "+/8A");
  EXPECT_EQ(encoded_size(16384), 21848u);
}

TEST(Base64, DecodeAcceptsOnlyTheCanonicalSpelling) {
  for (const char* text : {
           "Zg",        // padding left off
           "Zg=",       // short padding
           "Zh==",      // unused bits set in the last character
           "Zm9=",      // likewise, one padding character
           "Zm9v\n",    // white space
           "Zm 9",      // white space inside
           "Zm-_",      // URL-safe alphabet
           "=Zg=",      // padding first
           "Zg==Zg==",  // padding before the end
           "Z===",      // three padding characters
           "====",
       }) {
    EXPECT_FALSE(decode_canonical(text)) << text;
  }
  auto byte = decode_canonical("Aw==");
  ASSERT_TRUE(byte);
  EXPECT_EQ(*byte, std::string("\x03"));
  auto empty = decode_canonical("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Base64, DecodeAnyTakesEitherAlphabetAndAnyPadding) {
  const std::string bytes("\xfb\xff\xbf\x00\x10", 5);
  std::string standard = encode(bytes);  // "+/+/ABA="
  ASSERT_EQ(standard, "+/+/ABA=");
  for (const char* text : {"+/+/ABA", "+/+/ABA=", "+/+/ABA==", "+/+/ABA===", "-_-_ABA", "+_-/ABA"}) {
    EXPECT_EQ(base64_decode_any(text), bytes) << text;
  }
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", std::string()},      {"====", std::string()},       {"Zg", std::string("f")},
      {"Zh", std::string("f")},  // leftover bits are dropped whatever they hold
      {"Z", std::string()},     {"Zm9vY", std::string("foo")}, {"Zm 9v", std::nullopt},
      {"Zm=9v", std::nullopt},  {"Zm9v\n", std::nullopt},      {"Zm9\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode_any(c.text), c.want) << c.text;
}

TEST(Base64, RoundTripsArbitraryBytes) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 200; ++n) {
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::string text = encode(bytes);
    EXPECT_EQ(text.size(), encoded_size(n));
    auto back = decode_canonical(text);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64Either, AcceptsBothAlphabetsWithOrWithoutPadding) {
  for (const char* text : {"+//+", "-__-"}) {
    auto r = decode_either(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(*r, std::string("\xfb\xff\xfe", 3));
  }
  struct Case {
    const char* text;
    const char* bytes;
  };
  const Case ok[] = {{"", ""},       {"YQ", "a"},     {"YQ==", "a"}, {"YWI", "ab"},
                     {"YWI=", "ab"}, {"YWJj", "abc"}, {"YQ=", "a"}};
  for (const auto& c : ok) {
    auto r = decode_either(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
  for (const char* bad : {"Y", "YWJjZ", "+/-_", "YW Jj", "YR", "Y=Q", "YQ*"}) {
    EXPECT_FALSE(decode_either(bad).has_value()) << bad;
  }
}

TEST(Base64Url, KnownVectorsWithoutPadding) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"\xfb\xff", "-_8"},
      {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(encode_url(std::string_view(plain)), coded) << plain;
    const std::string bytes(plain);
    EXPECT_EQ(encode_url(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), coded) << plain;
    auto back = decode_url(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, plain);
  }
}

TEST(Base64Url, DecodeTakesTheUrlAlphabetOnly) {
  auto padded = decode_url("-_8=");
  ASSERT_TRUE(padded);
  EXPECT_EQ(*padded, "\xfb\xff");
  for (const char* bad : {"+/8", "-/8", "Zh", "Z", "Zm 9v", "Zm9v*"}) {
    EXPECT_FALSE(decode_url(bad)) << bad;
  }
}

TEST(Base64Lax, SkipsWhiteSpaceAsPemBodiesHaveIt) {
  auto body = decode_lax("\r\nZm9v\r\nYmFy\n Zg==\r\n");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "foobarf");
  auto unused_bits = decode_lax("Zh==");  // leftover bits are not looked at
  ASSERT_TRUE(unused_bits);
  EXPECT_EQ(*unused_bits, "f");
  for (const char* bad : {"Zg==Zg", "Zm-_", "Zm9v*"}) {
    EXPECT_FALSE(decode_lax(bad)) << bad;
  }
  EXPECT_FALSE(decode_lax(std::string_view("Zm\0v", 4)));
}

}  // namespace
}  // namespace quelt::base64

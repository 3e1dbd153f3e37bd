#include "base/number.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quelt {
namespace {

TEST(ParseDecimal, UnsignedSixteenBit) {
  struct Case {
    const char* text;
    bool plus_allowed;
    std::optional<uint16_t> want;
  } cases[] = {
      {"80", true, 80},
      {"000080", true, 80},
      {"+443", true, 443},
      {"+443", false, std::nullopt},
      {"65535", true, 65535},
      {"65536", true, std::nullopt},
      {"0", true, 0},
      {"", true, std::nullopt},
      {"+", true, std::nullopt},
      {"++1", true, std::nullopt},
      {"-1", true, std::nullopt},
      {" 1", true, std::nullopt},
      {"1 ", true, std::nullopt},
      {"0x10", true, std::nullopt},
      {"00000000000000000000000080", true, 80},
      {"99999999999999999999", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal<uint16_t>(c.text, c.plus_allowed), c.want) << c.text;
}

TEST(ParseDecimal, SignedTakesMinusButNotAfterPlus) {
  EXPECT_EQ(parse_decimal<int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_decimal<int32_t>("+2147483647"), INT32_MAX);
  EXPECT_EQ(parse_decimal<int32_t>("2147483648"), std::nullopt);
  EXPECT_EQ(parse_decimal<int32_t>("+-5"), std::nullopt);
  EXPECT_EQ(parse_decimal<int32_t>("-+5"), std::nullopt);
  EXPECT_EQ(parse_decimal<int32_t>("-"), std::nullopt);
  EXPECT_EQ(parse_decimal<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_decimal<uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(ParseDecimal, UpperBound) {
  EXPECT_EQ(parse_decimal_max<uint64_t>("4294967295", 4294967295u), 4294967295u);
  EXPECT_EQ(parse_decimal_max<uint64_t>("4294967296", 4294967295u), std::nullopt);
  EXPECT_EQ(parse_decimal_max<uint64_t>("+7", 9), 7u);
}

TEST(ParseDurationSeconds, DigitsAndAtMostOneUnitLetter) {
  const std::pair<const char*, std::optional<uint64_t>> rows[] = {
      {"90", 90},
      {"0", 0},
      {"007s", 7},
      {"30m", 1800},
      {"24h", 86400},
      {"7d", 604800},
      {"1w", 604800},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"3074457345618258603m", std::nullopt},  // past 64 bits once multiplied
      {"", std::nullopt},
      {"m", std::nullopt},
      {"24H", std::nullopt},
      {"1.5h", std::nullopt},
      {"1h30m", std::nullopt},
      {"30mm", std::nullopt},
      {"10mins", std::nullopt},
      {"30 m", std::nullopt},
      {" 30m", std::nullopt},  // trimming is the caller's
      {"+5m", std::nullopt},
      {"-5m", std::nullopt},
  };
  for (const auto& [text, seconds] : rows) EXPECT_EQ(parse_duration_seconds(text), seconds) << text;
}

}  // namespace
}  // namespace quelt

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
      {"80", true, 80},        {"000080", true, 80},   {"+443", true, 443},  {"+443", false, std::nullopt},
      {"65535", true, 65535},  {"65536", true, std::nullopt}, {"0", true, 0},  {"", true, std::nullopt},
      {"+", true, std::nullopt}, {"++1", true, std::nullopt}, {"-1", true, std::nullopt},
      {" 1", true, std::nullopt}, {"1 ", true, std::nullopt}, {"0x10", true, std::nullopt},
      {"00000000000000000000000080", true, 80}, {"99999999999999999999", true, std::nullopt},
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

}  // namespace
}  // namespace quelt

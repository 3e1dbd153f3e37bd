#include "input/key_map.h"

#include <gtest/gtest.h>

#include <set>

namespace quelt {
namespace {

TEST(KeyMap, TableOfCases) {
  struct Case {
    uint16_t code;
    std::optional<KeyInfo> want;
  };
  const Case cases[] = {
      {0x00, KeyInfo{30, 'a', KeyClass::Plain}},
      {0x24, KeyInfo{28, 0xff0d, KeyClass::Plain}},  // Return
      {0x31, KeyInfo{57, ' ', KeyClass::Plain}},
      {0x37, KeyInfo{125, 0xffeb, KeyClass::Super}},  // left Command
      {0x36, KeyInfo{126, 0xffec, KeyClass::Super}},
      {0x3A, KeyInfo{56, 0xffe9, KeyClass::Alt}},  // Option
      {0x3E, KeyInfo{97, 0xffe4, KeyClass::Control}},
      {0x38, KeyInfo{42, 0xffe1, KeyClass::Shift}},
      {0x48, KeyInfo{115, 0x1008ff13, KeyClass::Plain}},  // volume up is a plain key
      {0x47, KeyInfo{69, 0xff7f, KeyClass::Plain}},       // keypad Clear as Num Lock
      {0x72, KeyInfo{110, 0xff63, KeyClass::Plain}},      // Help as Insert
      {0x7A, KeyInfo{59, 0xffbe, KeyClass::Plain}},       // F1
      {0x6F, KeyInfo{88, 0xffc9, KeyClass::Plain}},       // F12
      {0x5A, KeyInfo{190, 0xffd1, KeyClass::Plain}},      // F20
      {0x7E, KeyInfo{103, 0xff52, KeyClass::Plain}},      // Up
      {0x34, std::nullopt},
      {0x3F, std::nullopt},  // Function
      {0x66, std::nullopt},
      {127, std::nullopt},
      {0xffff, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(key_map_lookup(c.code), c.want) << std::hex << c.code;
}

TEST(KeyMap, EveryMappedKeyHasADistinctPosition) {
  const std::set<uint16_t> without = {0x34, 0x3F, 0x42, 0x44, 0x46, 0x4D, 0x5D,
                                      0x5E, 0x5F, 0x66, 0x68, 0x6C, 0x6E, 0x70};
  std::set<uint16_t> seen;
  for (uint16_t code = 0; code < 127; ++code) {
    auto k = key_map_lookup(code);
    EXPECT_EQ(k.has_value(), without.count(code) == 0) << "code 0x" << std::hex << code;
    if (k) {
      EXPECT_TRUE(seen.insert(k->position).second) << "code 0x" << std::hex << code;
    }
  }
}

TEST(KeyMap, CharacterKeysyms) {
  EXPECT_EQ(keysym_for_char(U'a'), 0x61u);
  EXPECT_EQ(keysym_for_char(U'\u00e9'), 0xe9u);
  EXPECT_EQ(keysym_for_char(U'\t'), 0xff09u);
  EXPECT_EQ(keysym_for_char(U'\u20ac'), 0x010020acu);
  EXPECT_EQ(keysym_for_char(U'\U0001F600'), 0x0101f600u);
  EXPECT_EQ(keysym_for_char(U'\r'), 0x0100000du);
}

}  // namespace
}  // namespace quelt

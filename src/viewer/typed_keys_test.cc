#include "viewer/typed_keys.h"

#include <gtest/gtest.h>

namespace quelt::viewer {
namespace {

TEST(TypedKeys, KeyNames) {
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {"q", 12},
      {"a", 0},
      {"b", 11},
      {"!", 18},
      {"\"", 39},
      {"|", 42},
      {"`", 50},
      {"~", 50},
      {"enter", 36},
      {"space", 49},
      {"escape", 53},
      {"f1", 122},
      {"f12", 111},
      {"f5", 96},
      {"home", 115},
      {"pagedown", 121},
      {"up", 126},
      {"left", 123},
      {"Q", std::nullopt},
      {" ", std::nullopt},
      {"F1", std::nullopt},
      {"f13", std::nullopt},
      {"", std::nullopt},
      {"return", std::nullopt},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(mac_keycode_for_char(name), code) << name;
}

TEST(TypedKeys, TypedCharacters) {
  const std::pair<char32_t, std::optional<TypedKey>> cases[] = {
      {U'Q', TypedKey{12, true}},  {U'q', TypedKey{12, false}},  {U'@', TypedKey{19, true}},
      {U'|', TypedKey{42, true}},  {U'\n', TypedKey{36, false}}, {U'\t', TypedKey{48, false}},
      {U' ', TypedKey{49, false}}, {U'~', TypedKey{50, true}},   {U'?', TypedKey{44, true}},
      {U'"', TypedKey{39, true}},  {U'Z', TypedKey{6, true}},    {U'7', TypedKey{26, false}},
      {U'\r', std::nullopt},       {U'é', std::nullopt},         {U'\x7f', std::nullopt},
  };
  for (const auto& [c, key] : cases) EXPECT_EQ(mac_key_for_typed_char(c), key) << static_cast<uint32_t>(c);
  // Every shifted character of a US keyboard is its unshifted key with Shift.
  const std::string shifted = "~!@#$%^&*()_+{}|:\"<>?", plain = "`1234567890-=[]\\;',./";
  for (size_t i = 0; i < shifted.size(); ++i) {
    auto key = mac_key_for_typed_char(static_cast<char32_t>(shifted[i]));
    ASSERT_TRUE(key) << shifted[i];
    EXPECT_TRUE(key->shift);
    EXPECT_EQ(key->keycode, mac_keycode_for_char(std::string(1, plain[i]))) << shifted[i];
  }
}

}  // namespace
}  // namespace quelt::viewer

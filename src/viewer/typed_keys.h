// Wire keycodes (a US keyboard's virtual key codes 0 to 126) for key names
// and for typed characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt::viewer {

// A single character or a named key ("enter", "f5", "left", ...); letters in
// lower case only. Nothing for anything else.
std::optional<uint16_t> mac_keycode_for_char(std::string_view name);

struct TypedKey {
  uint16_t keycode = 0;
  bool shift = false;
  bool operator==(const TypedKey&) const = default;
};
// The key that types `c` on a US keyboard and whether Shift is held for it.
std::optional<TypedKey> mac_key_for_typed_char(char32_t c);

}  // namespace quelt::viewer

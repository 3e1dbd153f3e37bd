// The viewer's key codes (0 to 126, positions of a US keyboard in the
// viewer's own numbering: 0x00 is A, 0x24 Return, 0x37 the left Command key)
// and the keys of this computer they stand for.
#pragma once

#include <cstdint>
#include <optional>

namespace quelt {

enum class KeyClass : uint8_t { Plain, Shift, Control, Alt, Super };

struct KeyInfo {
  // The key's position as a Linux input code (the X keycode is this plus 8
  // on servers with evdev keycodes); 0 when only the symbol counts.
  uint16_t position = 0;
  uint32_t keysym = 0;  // what the key means on a US layout
  KeyClass kind = KeyClass::Plain;
  bool operator==(const KeyInfo&) const = default;
};

// None for codes without a key (Function, the Japanese keys, gaps) and above 126.
std::optional<KeyInfo> key_map_lookup(uint16_t code);

inline bool key_is_modifier(const KeyInfo& k) { return k.kind != KeyClass::Plain; }

// The keysym that types one character: Latin-1 as itself, tab and backspace
// as their keys, everything else as its Unicode keysym.
uint32_t keysym_for_char(char32_t c);

}  // namespace quelt

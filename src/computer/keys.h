// Key names ("ctrl+c") and typed characters as the viewer key codes that
// `KeyDown` and `KeyUp` carry (the positions of a US keyboard; the injector
// maps them to this computer's keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "proto/framing.h"

namespace quelt::computer {

inline constexpr uint16_t kKeyCommand = 55;
inline constexpr uint16_t kKeyShift = 56;
inline constexpr uint16_t kKeyOption = 58;
inline constexpr uint16_t kKeyControl = 59;
inline constexpr uint16_t kKeyFunction = 63;

bool keycode_is_modifier(uint16_t code);

struct CharKey {
  uint16_t code = 0;
  bool shift = false;
  bool operator==(const CharKey&) const = default;
};
// The key that types `c` on a US keyboard; nothing for control characters
// other than tab and line feed, and for everything above "~".
std::optional<CharKey> keycode_for_char(char32_t c);
std::optional<std::vector<InputEvent>> key_events_for_char(char32_t c);

struct TextEvents {
  std::vector<InputEvent> events;
  size_t without_key = 0;  // characters that add nothing
};
TextEvents key_events_for_text(std::string_view text);

// Trimmed, ASCII letters lowered; one character names its key, Shift dropped.
std::optional<uint16_t> keycode_for_name(std::string_view name);
// "ctrl+shift+t": the codes, modifiers first, each group in written order.
Result<std::vector<uint16_t>> parse_key_combo(std::string_view text);

}  // namespace quelt::computer

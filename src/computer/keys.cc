#include "computer/keys.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace quelt::computer {
namespace {

struct Named {
  std::string_view name;
  uint16_t code;
};

// Letters and digits by their US key.
constexpr std::array<uint16_t, 26> kLetters = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                               45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
constexpr std::array<uint16_t, 10> kDigits = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

struct Punct {
  uint16_t code;
  char plain;
  char shifted;
};
constexpr Punct kPunct[] = {
    {18, '1', '!'},  {19, '2', '@'}, {20, '3', '#'},  {21, '4', '$'}, {23, '5', '%'}, {22, '6', '^'}, {26, '7', '&'},
    {28, '8', '*'},  {25, '9', '('}, {29, '0', ')'},  {27, '-', '_'}, {24, '=', '+'}, {33, '[', '{'}, {30, ']', '}'},
    {42, '\\', '|'}, {41, ';', ':'}, {39, '\'', '"'}, {43, ',', '<'}, {47, '.', '>'}, {44, '/', '?'}, {50, '`', '~'},
};

constexpr Named kNames[] = {
    {"cmd", 55},
    {"win", 55},
    {"meta", 55},
    {"super", 55},
    {"command", 55},
    {"shift", 56},
    {"capslock", 57},
    {"alt", 58},
    {"opt", 58},
    {"option", 58},
    {"ctrl", 59},
    {"control", 59},
    {"fn", 63},
    {"enter", 36},
    {"return", 36},
    {"tab", 48},
    {"space", 49},
    {"delete", 51},
    {"backspace", 51},
    {"esc", 53},
    {"escape", 53},
    {"del", 117},
    {"forwarddelete", 117},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
    {"f1", 122},
    {"f2", 120},
    {"f3", 99},
    {"f4", 118},
    {"f5", 96},
    {"f6", 97},
    {"f7", 98},
    {"f8", 100},
    {"f9", 101},
    {"f10", 109},
    {"f11", 103},
    {"f12", 111},
    {"minus", 27},
    {"equal", 24},
    {"plus", 24},
    {"comma", 43},
    {"period", 47},
    {"slash", 44},
};

}  // namespace

bool keycode_is_modifier(uint16_t code) {
  return code == kKeyCommand || code == kKeyShift || code == kKeyOption || code == kKeyControl || code == kKeyFunction;
}

std::optional<CharKey> keycode_for_char(char32_t c) {
  if (c >= U'a' && c <= U'z') return CharKey{kLetters[c - U'a'], false};
  if (c >= U'A' && c <= U'Z') return CharKey{kLetters[c - U'A'], true};
  if (c >= U'0' && c <= U'9') return CharKey{kDigits[c - U'0'], false};
  if (c == U'\t') return CharKey{48, false};
  if (c == U'\n') return CharKey{36, false};
  if (c == U' ') return CharKey{49, false};
  for (const Punct& p : kPunct) {
    if (c == static_cast<char32_t>(p.plain)) return CharKey{p.code, false};
    if (c == static_cast<char32_t>(p.shifted)) return CharKey{p.code, true};
  }
  return std::nullopt;
}

std::optional<std::vector<InputEvent>> key_events_for_char(char32_t c) {
  auto key = keycode_for_char(c);
  if (!key) return std::nullopt;
  std::vector<InputEvent> out;
  if (key->shift) out.emplace_back(KeyDown{kKeyShift});
  out.emplace_back(KeyDown{key->code});
  out.emplace_back(KeyUp{key->code});
  if (key->shift) out.emplace_back(KeyUp{kKeyShift});
  return out;
}

TextEvents key_events_for_text(std::string_view text) {
  TextEvents out;
  size_t pos = 0;
  while (pos < text.size()) {
    auto c = text::utf8_next(text, pos);
    if (!c) {
      ++pos;  // a broken byte is a character without a key
      ++out.without_key;
      continue;
    }
    auto events = key_events_for_char(*c);
    if (!events) {
      ++out.without_key;
      continue;
    }
    out.events.insert(out.events.end(), events->begin(), events->end());
  }
  return out;
}

std::optional<uint16_t> keycode_for_name(std::string_view name) {
  const std::string lowered = text::ascii_lower(text::trim(name));
  if (lowered.empty()) return std::nullopt;
  if (lowered.size() == 1) {
    auto key = keycode_for_char(static_cast<unsigned char>(lowered[0]));
    if (!key) return std::nullopt;
    return key->code;
  }
  for (const Named& n : kNames) {
    if (n.name == lowered) return n.code;
  }
  return std::nullopt;
}

Result<std::vector<uint16_t>> parse_key_combo(std::string_view text) {
  std::vector<uint16_t> codes;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    const std::string_view piece = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    auto code = keycode_for_name(piece);
    if (!code) return make_error("unknown key " + std::string(piece));
    codes.push_back(*code);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::stable_partition(codes.begin(), codes.end(), keycode_is_modifier);
  return codes;
}

}  // namespace quelt::computer

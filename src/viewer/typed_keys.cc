#include "viewer/typed_keys.h"

#include <array>
#include <utility>

namespace quelt::viewer {
namespace {

struct Named {
  std::string_view name;
  uint16_t code;
};

constexpr Named kNamed[] = {
    {"a", 0},       {"s", 1},          {"d", 2},        {"f", 3},        {"h", 4},     {"g", 5},          {"z", 6},
    {"x", 7},       {"c", 8},          {"v", 9},        {"b", 11},       {"q", 12},    {"w", 13},         {"e", 14},
    {"r", 15},      {"y", 16},         {"t", 17},       {"1", 18},       {"!", 18},    {"2", 19},         {"@", 19},
    {"3", 20},      {"#", 20},         {"4", 21},       {"$", 21},       {"6", 22},    {"^", 22},         {"5", 23},
    {"%", 23},      {"=", 24},         {"+", 24},       {"9", 25},       {"(", 25},    {"7", 26},         {"&", 26},
    {"-", 27},      {"_", 27},         {"8", 28},       {"*", 28},       {"0", 29},    {")", 29},         {"]", 30},
    {"}", 30},      {"o", 31},         {"u", 32},       {"[", 33},       {"{", 33},    {"i", 34},         {"p", 35},
    {"l", 37},      {"j", 38},         {"'", 39},       {"\"", 39},      {"k", 40},    {";", 41},         {":", 41},
    {"\\", 42},     {"|", 42},         {",", 43},       {"<", 43},       {"/", 44},    {"?", 44},         {"n", 45},
    {"m", 46},      {".", 47},         {">", 47},       {"`", 50},       {"~", 50},    {"enter", 36},     {"tab", 48},
    {"space", 49},  {"backspace", 51}, {"escape", 53},  {"f1", 122},     {"f2", 120},  {"f3", 99},        {"f4", 118},
    {"f5", 96},     {"f6", 97},        {"f7", 98},      {"f8", 100},     {"f9", 101},  {"f10", 109},      {"f11", 103},
    {"f12", 111},   {"home", 115},     {"pageup", 116}, {"delete", 117}, {"end", 119}, {"pagedown", 121}, {"left", 123},
    {"right", 124}, {"down", 125},     {"up", 126},
};

// Shifted character first, then the unshifted one on the same key.
constexpr std::array<std::pair<char, char>, 21> kShifted = {
    {{'~', '`'}, {'!', '1'},  {'@', '2'}, {'#', '3'},  {'$', '4'}, {'%', '5'}, {'^', '6'},
     {'&', '7'}, {'*', '8'},  {'(', '9'}, {')', '0'},  {'_', '-'}, {'+', '='}, {'{', '['},
     {'}', ']'}, {'|', '\\'}, {':', ';'}, {'"', '\''}, {'<', ','}, {'>', '.'}, {'?', '/'}}};

}  // namespace

std::optional<uint16_t> mac_keycode_for_char(std::string_view name) {
  for (const Named& n : kNamed) {
    if (n.name == name) return n.code;
  }
  return std::nullopt;
}

std::optional<TypedKey> mac_key_for_typed_char(char32_t c) {
  if (c == U'\t') return TypedKey{48, false};
  if (c == U' ') return TypedKey{49, false};
  if (c == U'\n') return TypedKey{36, false};
  if (c >= U'A' && c <= U'Z') {
    const char lower = static_cast<char>(c - U'A' + 'a');
    if (auto code = mac_keycode_for_char(std::string_view(&lower, 1))) return TypedKey{*code, true};
    return std::nullopt;
  }
  if (c >= 0x80) return std::nullopt;
  const char ch = static_cast<char>(c);
  for (auto [shifted, plain] : kShifted) {
    if (ch == shifted) {
      if (auto code = mac_keycode_for_char(std::string_view(&plain, 1))) return TypedKey{*code, true};
      return std::nullopt;
    }
  }
  if (auto code = mac_keycode_for_char(std::string_view(&ch, 1))) return TypedKey{*code, false};
  return std::nullopt;
}

}  // namespace quelt::viewer

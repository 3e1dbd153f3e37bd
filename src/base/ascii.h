// Small ASCII helpers with one home: the hexadecimal digits, the check for
// header text nothing reads another way, ASCII white space and trimming.
// Light and header-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelt::text {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// Two hexadecimal digits of one byte.
inline void hex_append(std::string& out, uint8_t byte, bool upper = false) {
  const char* digits = upper ? kHexUpper : kHexLower;
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

// Visible ASCII (32 to 126) and tabs only: a header value, a cookie or a
// token as it may stand in a header line.
inline bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// ASCII white space: space, tab, line feed, carriage return, form feed and
// vertical tab (C's isspace in the "C" locale, without its locale).
inline bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Without ASCII white space at either end (for values that are ASCII by
// rule: header parts, numbers; `trim` in text.h knows Unicode's).
inline std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Without spaces and tabs at either end: HTTP's optional white space.
inline std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace quelt::text

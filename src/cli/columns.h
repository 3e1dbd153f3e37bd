// Columns of the commands' text listings, counted in characters (UTF-8
// scalar values), never cut.
#pragma once

#include <cstddef>
#include <string>

namespace quelt::cli {

inline std::string pad_right(std::string s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

inline std::string pad_left(std::string s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars < width) s.insert(0, width - chars, ' ');
  return s;
}

}  // namespace quelt::cli

// Decimal whole numbers as people and files write them: digits only (one
// leading "+" when allowed, "-" for signed types), any leading zeros, the
// whole text, within the type's range. No white space, no hexadecimal.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quelt {

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
std::optional<T> parse_decimal(std::string_view text, bool plus_allowed = true) {
  bool plus = plus_allowed && text.starts_with('+');
  if (plus) text.remove_prefix(1);
  size_t first = !plus && std::is_signed_v<T> && text.starts_with('-') ? 1 : 0;
  if (text.size() <= first || text[first] < '0' || text[first] > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The same, with an upper bound below the type's own.
template <class T>
std::optional<T> parse_decimal_max(std::string_view text, T max, bool plus_allowed = true) {
  auto v = parse_decimal<T>(text, plus_allowed);
  if (!v || *v > max) return std::nullopt;
  return v;
}

}  // namespace quelt

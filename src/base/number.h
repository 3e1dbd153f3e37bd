// Decimal whole numbers as people and files write them: digits only (one
// leading "+" when allowed, "-" for signed types), any leading zeros, the
// whole text, within the type's range. No white space, no hexadecimal. And
// durations, read once for the command line and the HTTP API.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quelt {

template <class T>
requires std::is_integral_v<T> &&
    (!std::is_same_v<T, bool>)std::optional<T> parse_decimal(std::string_view text, bool plus_allowed = true) {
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

// What both readers of a duration say when parse_duration_seconds refuses.
inline constexpr std::string_view kDurationExpected = "expected a duration like 30m, 24h or 7d";

// A duration as people write it ("90", "30m", "24h", "7d"): decimal digits,
// then nothing or one lower-case unit letter s, m, h, d or w; the whole
// seconds, none past 64 bits. No white space and no sign: each reader trims
// its text by its own rule first.
inline std::optional<uint64_t> parse_duration_seconds(std::string_view text) {
  static constexpr std::pair<char, uint64_t> kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}};
  uint64_t unit = 1;
  for (auto [letter, seconds] : kUnits) {
    if (text.ends_with(letter)) {
      unit = seconds;
      text.remove_suffix(1);
      break;
    }
  }
  auto n = parse_decimal<uint64_t>(text, false);
  if (!n || *n > std::numeric_limits<uint64_t>::max() / unit) return std::nullopt;
  return *n * unit;
}

}  // namespace quelt

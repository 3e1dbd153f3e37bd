// Reading a field's value from plain text rather than JSON: the values of
// form and query records. Strings take any text; integers take decimal
// digits with an optional leading `+` (and `-` when signed), nothing else,
// in range; booleans exactly `true` or `false`. Types without a text form
// have no reader (the form reader refuses such a record field).
#pragma once

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/number.h"
#include "json/text.h"
#include "json/traits.h"
#include "json/types.h"

namespace quelt::json {

template <class T>
struct TextValue {
  static constexpr bool kReadable = false;
};

template <>
struct TextValue<std::string> {
  static constexpr bool kReadable = true;
  static bool parse(std::string_view text, std::string& out, std::string&) {
    out.assign(text);
    return true;
  }
};

template <>
struct TextValue<bool> {
  static constexpr bool kReadable = true;
  static bool parse(std::string_view text, bool& out, std::string& fault) {
    if (text == "true" || text == "false") {
      out = text == "true";
      return true;
    }
    fault = "invalid value: " + describe_string(text) + ", expected `true` or `false`";
    return false;
  }
};

// Digits only after the sign; no white space, no empty text.
template <class T>
bool parse_integer_text(std::string_view text, T& out, std::string& fault, std::string_view name) {
  if (auto value = parse_decimal<T>(text)) {
    out = *value;
    return true;
  }
  fault = "invalid value: " + describe_string(text) + ", expected " + std::string(name);
  return false;
}

template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)struct TextValue<T> {
  static constexpr bool kReadable = true;
  static bool parse(std::string_view text, T& out, std::string& fault) {
    return parse_integer_text(text, out, fault, integer_name<T>());
  }
};

template <>
struct TextValue<Usize> {
  static constexpr bool kReadable = true;
  static bool parse(std::string_view text, Usize& out, std::string& fault) {
    return parse_integer_text(text, out.value, fault, "usize");
  }
};

// Present in the text: read like the value itself (an empty number is
// refused, an empty string is an empty string).
template <class T>
struct TextValue<std::optional<T>> {
  static constexpr bool kReadable = TextValue<T>::kReadable;
  static bool parse(std::string_view text, std::optional<T>& out, std::string& fault) {
    return TextValue<T>::parse(text, out.emplace(), fault);
  }
};

}  // namespace quelt::json

// Bridges to nlohmann::ordered_json for code that looks inside values
// carried through (strokes, chat events) or builds JSON trees (admin
// answers). Heavy: include it only in .cc files that need it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/record.h"

namespace quelt::json {

// The member `key` of an object, or null (also when `value` is no object);
// never throws. The one home of this look-up for code that reads trees.
template <class J>
const J& json_member_or_null(const J& value, std::string_view key) {
  static const J* const null_value = new J();
  if (!value.is_object()) return *null_value;
  auto it = value.find(key);
  return it == value.end() ? *null_value : *it;
}

// The member `key` of an object, or none (also when `value` is no object):
// the same look-up for code that tells a missing member from a null one.
template <class J>
const J* json_member_if(const J& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

inline nlohmann::ordered_json to_ordered(const Any& value) { return nlohmann::ordered_json::parse(value.text()); }

// The writer of values carried through is ours, so numbers keep the
// system's shortest form.
inline Any from_ordered(const nlohmann::ordered_json& value) {
  auto any = Any::from_text(value.dump());
  return any.ok() ? std::move(any).value() : Any();
}

// A record or message as an ordered JSON value, keys in table order.
template <class T>
requires Record<T> || Family<T> nlohmann::ordered_json to_ordered(const T& value) {
  return nlohmann::ordered_json::parse(to_json(value));
}

// The text of `key` when `value` is an object holding a string there, else
// the empty text; never throws.
inline std::string json_get_string(const nlohmann::ordered_json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace quelt::json

// Bridges to nlohmann::ordered_json for code that looks inside values
// carried through (strokes, chat events) or builds JSON trees (admin
// answers). Heavy: include it only in .cc files that need it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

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

// Equality that keeps each number in its stored kind: 1 and 1.0 differ, as
// do 1 and -1 stored signed. Ids answered by a peer must match as sent.
inline bool json_same_kind_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::ordered_json::value_t::array:
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), json_same_kind_equal);
    case nlohmann::ordered_json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !json_same_kind_equal(*it, *other)) return false;
      }
      return true;
    }
    default: return a == b;  // same kind: nlohmann compares by value
  }
}

namespace detail {
inline const nlohmann::ordered_json& id_of(const nlohmann::ordered_json& value) {
  static const nlohmann::ordered_json null;
  if (!value.is_object()) return null;
  const auto it = value.find("id");
  return it == value.end() ? null : *it;
}
}  // namespace detail

// Whether `element` stays when `item` is removed: their "id" members (null
// for a non-object or a missing one) differ.
inline bool json_id_differs(const nlohmann::ordered_json& element, const nlohmann::ordered_json& item) {
  return !json_same_kind_equal(detail::id_of(element), detail::id_of(item));
}

// Drops every element whose "id" equals the "id" of `item`, keeping the
// order of the others; a list that isn't an array is left alone.
inline void json_list_remove_same_id(nlohmann::ordered_json& list, const nlohmann::ordered_json& item) {
  if (!list.is_array()) return;
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (auto& element : list)
    if (json_id_differs(element, item)) kept.push_back(std::move(element));
  list = std::move(kept);
}

}  // namespace quelt::json

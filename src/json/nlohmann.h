// Bridges to nlohmann::ordered_json for code that looks inside values
// carried through (strokes, chat events) or builds JSON trees (admin
// answers). Heavy: include it only in .cc files that need it.
#pragma once

#include <nlohmann/json.hpp>

#include "json/record.h"

namespace quelt::json {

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

}  // namespace quelt::json

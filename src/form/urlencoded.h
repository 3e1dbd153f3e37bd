// application/x-www-form-urlencoded: the pairs of a query string or form
// body as browsers write them, and a second reader over the JSON record
// tables, so that a query or form record is declared once like any record.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt::form {

// Splits at '&', drops empty pieces, splits each at its first '=' (none: the
// value is empty), turns '+' into a space, decodes percent escapes (a '%'
// without two hexadecimal digits stays as it is) and reads the bytes as UTF-8,
// ill-formed sequences becoming U+FFFD. Never fails.
std::vector<std::pair<std::string, std::string>> parse_pairs(std::string_view text);

// The free key-value record: a key given more than once keeps its last value.
std::map<std::string, std::string> parse_map(std::string_view text);

// Reads the pairs into a declared record. Keys match exactly; keys the
// record doesn't name are ignored; "duplicate field `{}`" for a key given
// twice, "missing field `{}`" for a required one absent, and "{key}: " in
// front of the fault of a value that doesn't parse as its type.
bool read_record(std::string_view text, const json::RecordDesc& desc, void* out, std::string& error);

template <class T>
requires json::Record<T> Result<T> from_form(std::string_view text) {
  T out{};
  std::string error;
  if (!read_record(text, json_record(&out), &out, error)) return make_error(std::move(error));
  return out;
}

}  // namespace quelt::form

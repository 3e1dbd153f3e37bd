// The record framework: every JSON record and tagged message family is
// declared once as a table, and the generic code here reads and writes it.
//
// Message headers include only this file (it is light): the plain structs,
// one QUELT_JSON_DECLARE line per type, and the from_json / to_json entry
// points. The tables themselves live in the .cc files and are written with
// the macros of "json/declare.h". src/json/README.md shows how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::json {

class Reader;

// One field of a record. Built by make_field (json/declare.h).
struct FieldDesc {
  std::string_view key;
  uint8_t flags;  // field_flags below
  bool optional;  // std::optional member: missing and null read as absent
  bool (*read)(Reader&, void* record);
  void (*write)(std::string& out, const void* record);
  bool (*empty)(const void* record);
  // From plain text (form and query records); null for types without a
  // text form. On failure `fault` says why, without the key.
  bool (*from_text)(std::string_view text, void* record, std::string& fault) = nullptr;
};

namespace field_flags {
// Reading: the key may be missing and the member keeps its initial value;
// null is still refused unless the member is optional.
inline constexpr uint8_t defaulted = 1;
// Writing: the key is left out when the value is absent, false, zero or empty.
inline constexpr uint8_t omit = 2;
// Reading, with `defaulted`: null counts as if the key were missing (for
// state files whose older writers wrote null for "not set").
inline constexpr uint8_t null_default = 4;
}  // namespace field_flags

struct RecordDesc {
  // How errors name the record: "struct Report",
  // "struct variant ClientMsg::Hello", "unit variant ClientMsg::Sas".
  std::string_view phrase;
  const FieldDesc* fields;
  size_t count;
  bool unit;  // a unit variant: carries nothing and ignores the keys that come with it
};

struct KeptMembers;

// One variant of a tagged family. Built by make_variant (json/declare.h).
struct VariantDesc {
  std::string_view tag;
  size_t index;  // alternative of the std::variant
  bool (*read)(const KeptMembers&, void* family, std::string& error);
  void (*write)(std::string& out, const void* family);
  // The catch-all variant: taken for a tag that names no other variant.
  bool other = false;
};

struct FamilyDesc {
  std::string phrase;    // "internally tagged enum ClientMsg"
  std::string tag_key;   // "t", "op", "cmd", "action"
  std::string expected;  // "one of `hello`, `localCursor`, ..."
  const VariantDesc* variants;
  size_t count;
  size_t (*index)(const void* family);
};

// Generic readers and writers over the tables. Reading from text checks
// that only white space follows the value.
bool read_record_text(std::string_view text, const RecordDesc& desc, void* out, std::string& error);
bool read_family_text(std::string_view text, const FamilyDesc& desc, void* out, std::string& error);
// As read_record_text, with the path to the failing value in front of the
// error; `syntax` tells malformed text from a body that doesn't fit.
bool read_record_body(std::string_view text, const RecordDesc& desc, void* out, std::string& error, bool& syntax);
// As read_family_text for a value that was parsed before: no error carries
// a position.
bool read_family_value(std::string_view text, const FamilyDesc& desc, void* out, std::string& error);
void write_record(std::string& out, const RecordDesc& desc, const void* record);
void write_family(std::string& out, const FamilyDesc& desc, const void* family);

template <class T>
concept Record = requires(const T* p) {
  { json_record(p) } -> std::same_as<const RecordDesc&>;
};
template <class T>
concept Family = requires(const T* p) {
  { json_family(p) } -> std::same_as<const FamilyDesc&>;
};

// Reads one record or message from JSON text; the error text is the one
// the system reports ("missing field `t` at line 1 column 2", ...).
template <class T>
requires Record<T> || Family<T> Result<T> from_json(std::string_view text) {
  T out{};
  std::string error;
  bool ok;
  if constexpr (Family<T>) {
    ok = read_family_text(text, json_family(&out), &out, error);
  } else {
    ok = read_record_text(text, json_record(&out), &out, error);
  }
  if (!ok) return make_error(std::move(error));
  return out;
}

// A state file: the object form only (its writer never makes the array form).
template <class T>
requires Record<T> Result<T> from_json_object(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') return make_error("expected a JSON object");
  return from_json<T>(text);
}

// Reads a message from a JSON value that was already parsed (compact text
// of an Any); the errors carry no position.
template <class T>
requires Family<T> Result<T> from_any_text(std::string_view compact) {
  T out{};
  std::string error;
  if (!read_family_value(compact, json_family(&out), &out, error)) return make_error(std::move(error));
  return out;
}

// Reads an HTTP request body into a record: errors are preceded by the path
// to the failing value ("groups[0]: missing field `name` at line 1 column
// 30"). `*syntax` (when given) is set on failure: true when the text is not
// well-formed JSON, false when it is but doesn't fit the record.
template <class T>
requires Record<T> Result<T> from_json_body(std::string_view text, bool* syntax = nullptr) {
  T out{};
  std::string error;
  bool is_syntax = false;
  if (!read_record_body(text, json_record(&out), &out, error, is_syntax)) {
    if (syntax) *syntax = is_syntax;
    return make_error(std::move(error));
  }
  return out;
}

// Appends the compact JSON of a record or message to `out`.
template <class T>
requires Record<T> || Family<T>
void to_json(const T& value, std::string& out) {
  if constexpr (Family<T>) {
    write_family(out, json_family(&value), &value);
  } else {
    write_record(out, json_record(&value), &value);
  }
}

template <class T>
requires Record<T> || Family<T> std::string to_json(const T& value) {
  std::string out;
  to_json(value, out);
  return out;
}

// The pretty form of compact JSON as the writer makes it: members and items
// one a line, indented two spaces a level, `": "` after keys, empty objects
// and arrays as `{}` and `[]`, no line feed at the end.
std::string pretty(std::string_view compact);

// A record or message in the pretty form, for state files people read.
template <class T>
requires Record<T> || Family<T> std::string to_json_pretty(const T& value) { return pretty(to_json(value)); }

// Any JSON value carried through unchanged: held as its compact text, with
// object members in their order, integers that fit 64 bits exact and other
// numbers in their shortest form. json/nlohmann.h converts to and from
// nlohmann::ordered_json for code that looks inside.
class Any {
 public:
  Any() = default;
  // `text` must be compact JSON as the writer makes it; from_text checks.
  static Any from_compact(std::string text) {
    Any a;
    a.text_ = std::move(text);
    return a;
  }
  static Result<Any> from_text(std::string_view text);
  const std::string& text() const { return text_; }
  bool is_null() const { return text_ == "null"; }
  bool operator==(const Any&) const = default;

 private:
  std::string text_ = "null";
};

}  // namespace quelt::json

// In a header, beside the struct: makes the type readable and writable.
#define QUELT_JSON_DECLARE(Type) const ::quelt::json::RecordDesc& json_record(const Type*)
#define QUELT_JSON_DECLARE_FAMILY(Type) const ::quelt::json::FamilyDesc& json_family(const Type*)

// Reading the input of an HTTP route before its handler runs: JSON bodies,
// form bodies and query strings into declared records, with the status and
// plain-text answer of a refusal.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "form/urlencoded.h"
#include "json/record.h"

namespace quelt::messages {

struct HttpRefusal {
  int status = 0;
  std::string text;
};

template <class T>
struct HttpInput {
  std::optional<T> value;
  HttpRefusal refusal;  // when there is no value
  bool ok() const { return value.has_value(); }
};

inline constexpr std::string_view kJsonContentTypeRefusal = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kJsonSyntaxRefusal = "Failed to parse the request body as JSON";
inline constexpr std::string_view kJsonDataRefusal = "Failed to deserialize the JSON body into the target type";
inline constexpr std::string_view kFormContentTypeRefusal =
    "Form requests must have `Content-Type: application/x-www-form-urlencoded`";
inline constexpr std::string_view kFormBodyRefusal = "Failed to deserialize form body";
inline constexpr std::string_view kQueryRefusal = "Failed to deserialize query string";

// A media type application/json or application/<anything>+json, parameters
// allowed, letter case ignored.
bool json_content_type_ok(std::string_view content_type);
// application/x-www-form-urlencoded, parameters allowed, letter case ignored.
bool form_content_type_ok(std::string_view content_type);

HttpRefusal refusal(int status, std::string_view what, std::string_view error);

// 415 for another content type, 400 for text that isn't JSON, 422 for JSON
// that doesn't fit the record; the error names the path to the value.
template <class T>
requires json::Record<T> HttpInput<T> read_json_body(std::string_view content_type, std::string_view body) {
  if (!json_content_type_ok(content_type)) return {std::nullopt, {415, std::string(kJsonContentTypeRefusal)}};
  bool syntax = false;
  auto r = json::from_json_body<T>(body, &syntax);
  if (!r.ok()) {
    if (syntax) return {std::nullopt, refusal(400, kJsonSyntaxRefusal, r.message())};
    return {std::nullopt, refusal(422, kJsonDataRefusal, r.message())};
  }
  return {std::move(r).value(), {}};
}

// 415 for another content type, 422 for a body that doesn't fit the record.
template <class T>
requires json::Record<T> HttpInput<T> read_form_body(std::string_view content_type, std::string_view body) {
  if (!form_content_type_ok(content_type)) return {std::nullopt, {415, std::string(kFormContentTypeRefusal)}};
  auto r = form::from_form<T>(body);
  if (!r.ok()) return {std::nullopt, refusal(422, kFormBodyRefusal, r.message())};
  return {std::move(r).value(), {}};
}

// The text after '?' (empty when there is none); 400 when it doesn't fit.
template <class T>
requires json::Record<T> HttpInput<T> read_query(std::string_view query) {
  auto r = form::from_form<T>(query);
  if (!r.ok()) return {std::nullopt, refusal(400, kQueryRefusal, r.message())};
  return {std::move(r).value(), {}};
}

// The free key-value record of a form body (never refused once the content
// type is right).
HttpInput<std::map<std::string, std::string>> read_form_map(std::string_view content_type, std::string_view body);

}  // namespace quelt::messages

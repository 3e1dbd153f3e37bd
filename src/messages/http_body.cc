#include "messages/http_body.h"

#include "base/ascii.h"
#include "base/text.h"

namespace quelt::messages {

namespace {

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// type/subtype of a media type, both tokens, lower-cased; parameters are
// not looked at.
bool media_type(std::string_view content_type, std::string& type, std::string& subtype) {
  std::string_view essence = text::trim_ows(content_type.substr(0, content_type.find(';')));
  size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view t = essence.substr(0, slash), s = essence.substr(slash + 1);
  if (!is_token(t) || !is_token(s)) return false;
  type = text::ascii_lower(t);
  subtype = text::ascii_lower(s);
  return true;
}

}  // namespace

bool json_content_type_ok(std::string_view content_type) {
  std::string type, subtype;
  if (!media_type(content_type, type, subtype) || type != "application") return false;
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

bool form_content_type_ok(std::string_view content_type) {
  std::string type, subtype;
  return media_type(content_type, type, subtype) && type == "application" && subtype == "x-www-form-urlencoded";
}

HttpRefusal refusal(int status, std::string_view what, std::string_view error) {
  std::string text(what);
  text += ": ";
  text += error;
  return {status, std::move(text)};
}

HttpInput<std::map<std::string, std::string>> read_form_map(std::string_view content_type, std::string_view body) {
  if (!form_content_type_ok(content_type)) return {std::nullopt, {415, std::string(kFormContentTypeRefusal)}};
  return {form::parse_map(body), {}};
}

}  // namespace quelt::messages

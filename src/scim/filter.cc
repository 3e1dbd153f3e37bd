#include "scim/filter.h"

#include <algorithm>

#include "base/text.h"

namespace quelt::scim {

namespace {

// The length of the white-space character at `pos`, 0 when there is none
// (a byte that isn't UTF-8 counts as a character that isn't white space).
size_t space_at(std::string_view s, size_t pos) {
  size_t next = pos;
  auto c = text::utf8_next(s, next);
  return c && text::is_space(*c) ? next - pos : 0;
}

size_t char_len_at(std::string_view s, size_t pos) {
  size_t next = pos;
  return text::utf8_next(s, next) ? next - pos : 1;
}

// The position of the first white-space character from `pos`, or npos.
size_t find_space(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    if (space_at(s, pos) > 0) return pos;
    pos += char_len_at(s, pos);
  }
  return std::string_view::npos;
}

size_t skip_spaces(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    size_t n = space_at(s, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

}  // namespace

std::optional<ScimFilter> scim_parse_filter(std::string_view text) {
  std::string_view s = text::trim(text);
  size_t attribute_end = find_space(s, 0);
  if (attribute_end == std::string_view::npos) return std::nullopt;
  size_t op_start = skip_spaces(s, attribute_end);
  size_t op_end = find_space(s, op_start);
  if (op_end == std::string_view::npos) return std::nullopt;
  if (!text::iequals_ascii(s.substr(op_start, op_end - op_start), "eq")) return std::nullopt;
  std::string_view rest = text::trim(s.substr(op_end + space_at(s, op_end)));
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return std::nullopt;
  std::string_view quoted = rest.substr(1, rest.size() - 2);
  ScimFilter filter;
  filter.attribute = text::ascii_lower(s.substr(0, attribute_end));
  filter.value.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == '"') ++i;
    filter.value += quoted[i];
  }
  return filter;
}

bool scim_user_filter_matches(const std::optional<ScimFilter>& filter, const directory::User& user) {
  if (!filter) return true;
  const std::string& a = filter->attribute;
  const std::string& v = filter->value;
  if (a == "id") return user.id == v;
  if (a == "username") return text::iequals_ascii(user.user_name, v);
  if (a == "externalid") return user.external_id == v;
  if (a == "emails" || a == "emails.value") {
    return std::any_of(user.emails.begin(), user.emails.end(),
                       [&](const std::string& email) { return text::iequals_ascii(email, v); });
  }
  return false;
}

bool scim_group_filter_matches(const std::optional<ScimFilter>& filter, const directory::DirectoryGroup& group) {
  if (!filter) return true;
  const std::string& a = filter->attribute;
  const std::string& v = filter->value;
  if (a == "id") return group.id == v;
  if (a == "externalid") return group.external_id == v;
  if (a == "displayname") return text::iequals_ascii(group.display_name, v);
  return false;
}

}  // namespace quelt::scim

#include "scim/bearer.h"

#include <algorithm>

#include "access/records.h"
#include "base/text.h"
#include "scim/answers.h"
#include "settings/side_files.h"

namespace quelt::scim {

namespace {

constexpr std::string_view kScheme = "Bearer ";

bool visible_ascii_or_tab(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

}  // namespace

std::optional<web::Response> scim_check_bearer(const web::Request& request) {
  std::optional<std::string> token = settings_read_scim_token();
  if (!token) return scim_error(404, "SCIM isn't set up on this computer");
  auto refused = [] { return scim_error(401, "bad or missing bearer token"); };
  std::optional<std::string_view> header = request.header("Authorization");
  if (!header || header->empty() || !visible_ascii_or_tab(*header)) return refused();
  if (!header->starts_with(kScheme)) return refused();
  std::string_view presented = text::trim(header->substr(kScheme.size()));
  if (!hash_equals(presented, *token)) return refused();
  return std::nullopt;
}

}  // namespace quelt::scim

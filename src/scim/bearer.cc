#include "scim/bearer.h"

#include <algorithm>

#include "access/records.h"
#include "base/ascii.h"
#include "base/text.h"
#include "scim/answers.h"
#include "settings/side_files.h"
#include "state/signin_failures.h"

namespace quelt::scim {

namespace {

constexpr std::string_view kScheme = "Bearer ";

}  // namespace

std::optional<web::Response> scim_check_bearer(const web::Request& request) {
  std::optional<std::string> token = settings_read_scim_token();
  if (!token) return scim_error(404, "SCIM isn't set up on this computer");
  auto refused = [] { return scim_error(401, "bad or missing bearer token"); };
  std::optional<std::string_view> header = request.header("Authorization");
  if (!header || header->empty()) return refused();
  // What was sent counts for SCIM alone, never against a viewer.
  const bool right = text::visible_ascii(*header) && header->starts_with(kScheme) &&
                     hash_equals(text::trim(header->substr(kScheme.size())), *token);
  switch (secret_check(request.remote, right, "scim")) {
    case SecretCheck::kRight: return std::nullopt;
    case SecretCheck::kWrong: return refused();
    case SecretCheck::kThrottled: return scim_error(429, "too many attempts");
  }
  return refused();
}

}  // namespace quelt::scim

// The one filter form the SCIM listings read, `attribute eq "value"`, and
// which users and groups pass it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "directory/store.h"

namespace quelt::scim {

struct ScimFilter {
  std::string attribute;  // ASCII lower-cased
  std::string value;      // as sent, each \" made a plain quote
  bool operator==(const ScimFilter&) const = default;
};

// Attribute, white space, `eq` in any ASCII case, white space, a value in
// double quotes; white space is Unicode White_Space. Everything after the
// operator belongs to the value, so a compound filter reads as a single
// comparison. Nothing when the text is not of that form.
std::optional<ScimFilter> scim_parse_filter(std::string_view text);

// id and externalId exactly; userName, emails and emails.value ignoring
// ASCII case; any other attribute matches no one. No filter: everyone.
bool scim_user_filter_matches(const std::optional<ScimFilter>& filter, const directory::User& user);

// id and externalId exactly; displayName ignoring ASCII case.
bool scim_group_filter_matches(const std::optional<ScimFilter>& filter, const directory::DirectoryGroup& group);

}  // namespace quelt::scim

// What an agent may do: two scopes ("computer:use" includes
// "computer:view"), an optional list of apps from the "quelt_computer"
// authorization details, the scope each MCP tool needs, and the words the
// consent page uses for the access and for where a client sends people back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/records.h"
#include "base/result.h"

namespace quelt {

inline constexpr std::string_view kScopeView = "computer:view";
inline constexpr std::string_view kScopeUse = "computer:use";
inline constexpr std::string_view kAuthorizationDetailsType = "quelt_computer";

struct RequestedAccess {
  std::vector<std::string> scopes;               // never empty; duplicates kept
  std::optional<std::vector<std::string>> apps;  // 1 to 50 names of 1 to 200 bytes
  bool operator==(const RequestedAccess&) const = default;
};

// From the authorization request's "scope" and "authorization_details":
// unsupported scopes are dropped, none left means both; malformed details
// of any kind are the error "invalid_authorization_details".
Result<RequestedAccess> requested_access_parse(const std::map<std::string, std::string>& query);

// "computer:view" for the looking tools, "computer:use" for every other.
std::string_view tool_required_scope(std::string_view tool);

// The grant holds the scope, or "computer:use" when "computer:view" is asked.
bool grant_has_scope(const oauth::Grant& grant, std::string_view scope);

// The words after "wants to": "see this computer's screen (only Notes, Mail)".
std::string scope_consent_words(const std::vector<std::string>& scopes,
                                const std::optional<std::vector<std::string>>& apps);

// The scheme of a private-use (app) redirect such as "com.example.app:/cb".
std::optional<std::string> is_private_use_redirect(std::string_view uri);

// Scheme and host of a URL with an authority, both in lower case, an IPv6
// host without brackets; none for an empty or unclosed host or with user
// information. The port is not examined.
struct SchemeHost {
  std::string scheme;
  std::string host;
};
std::optional<SchemeHost> url_scheme_host(std::string_view url);

// Where a client sends people back, for people: "the app … on the
// requesting device", "an app on the requesting device", a host, "unknown".
std::string redirect_uri_label(const std::vector<std::string>& redirect_uris);

}  // namespace quelt

// Grants and their tokens: access tokens ("qta_", 600 s) and refresh tokens
// ("qtr_", rotated, reuse revokes the grant) of which only hashes are kept,
// grant creation and refresh inside one store edit each, PKCE, pruning, and
// the grant views of the `agents` command. Every function that needs the
// time takes `now` (whole seconds since 1970) so that callers and tests
// control the clock; the HTTP endpoints pass `unix_time_s()`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/records.h"
#include "base/result.h"

namespace quelt {

inline constexpr uint64_t kAccessTokenSecs = 600;
inline constexpr size_t kAccessEntriesKept = 64;
inline constexpr size_t kRetiredKept = 32;
inline constexpr uint64_t kRefreshGraceSecs = 30;
inline constexpr uint64_t kGrantLifetimeSecs = 15552000;  // 180 days
inline constexpr uint64_t kGrantIdleSecs = 2592000;       // 30 days

struct GrantTokens {
  std::string access;
  std::optional<std::string> refresh;  // only for subject "user"
};

// What issuing hands the caller: the grant as saved and the token texts.
struct IssuedGrant {
  oauth::Grant grant;
  std::string access_token;
  std::optional<std::string> refresh_token;
};

struct RefreshOutcome {
  enum Kind { Issued, Invalid, Reused } kind = Invalid;
  std::optional<IssuedGrant> issued;   // Issued
  std::optional<oauth::Grant> reused;  // Reused: the grant, now revoked
};

// "grant_" and 14 base64url characters.
std::string grant_new_id();

// Not revoked, now < created + 180 days and now < max(created, last_used) + 30 days.
bool grant_is_active(const oauth::Grant& grant, uint64_t now);

// Issues an access token (and for subject "user" a rotated refresh token)
// on the grant in memory; only their hashes go into the grant.
GrantTokens grant_tokens_new(oauth::Grant& grant, uint64_t now);

// Drops revoked and expired grants; an expired "app" grant ends its
// client's installation.
void agents_store_prune(oauth::Store& store, uint64_t now);

// Inside an edit: prunes, revokes and removes the grants of the same client
// and subject, appends `grant`. Copies of the replaced grants.
std::vector<oauth::Grant> grants_replace_for_client(oauth::Store& store, const oauth::Grant& grant, uint64_t now);

// The token endpoint's authorization-code exchange: `grant` is complete and
// new. Audits "revoked" per replaced grant, then "granted".
Result<IssuedGrant> grant_create(oauth::Grant grant, uint64_t now);

// The refresh exchange of the authenticated client `client_id`.
Result<RefreshOutcome> grant_refresh(std::string_view refresh_token, std::string_view client_id, uint64_t now);

// S256 only: a verifier of 43 to 128 unreserved characters whose hash
// equals the challenge (compared in constant time).
bool pkce_verify(std::string_view verifier, std::string_view challenge);

// "see and use this computer", "see this computer, only in Notepad, Excel".
std::string grant_scope_words(const oauth::Grant& grant);

// The active grants in store order.
std::vector<oauth::Grant> grants_active(const oauth::Store& store, uint64_t now);

// The `agents` command's records, in member order.
struct GrantListing {
  std::string id;
  std::string agent;
  std::string domain;
  std::string subject;
  std::vector<std::string> scopes;
  std::optional<std::vector<std::string>> apps;  // null when absent
  uint64_t created = 0;
  uint64_t last_used = 0;
  std::string approved_by;
};
QUELT_JSON_DECLARE(GrantListing);
std::vector<GrantListing> grant_listing_json(const std::vector<oauth::Grant>& grants);

}  // namespace quelt

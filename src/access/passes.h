// Device passes: issuing, finding, renewing and revoking them, the passkey
// a device may register on its pass, and the wording lists show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/records.h"
#include "base/result.h"

namespace quelt {

// A renewal happens only when it gains at least this much.
inline constexpr uint64_t kMinRenewalGainSecs = 86'400;

struct FoundPass {
  std::string id;
  Scope scope;
  std::optional<Passkey> passkey;
  uint64_t expires = 0;
  bool no_account = false;             // not tied to a directory account
  std::optional<std::string> account;  // the lower-cased account it is tied to
};

// One line of a pass list.
struct PassSummary {
  std::string id;
  std::string device;
  Scope scope;
  uint64_t expires = 0;
  uint64_t created = 0;
  bool passkey = false;
};
QUELT_JSON_DECLARE(PassSummary);

// A pass for `lifetime` (clamped), tied to the lower-cased device text as
// its account.
Result<IssuedPass> access_issue_pass(const std::filesystem::path& path, AccessDuration lifetime, const Scope& scope,
                                     std::string_view device);

// access_issue_pass, then a second change that makes the pass renew itself.
Result<IssuedPass> access_issue_approved_pass(const std::filesystem::path& path, AccessDuration lifetime,
                                              const Scope& scope, std::string_view device);

// The valid pass with this token. Lock-free.
std::optional<FoundPass> access_find_pass(const std::filesystem::path& path, std::string_view token);

// The expiry of the valid pass with this token. Lock-free.
std::optional<uint64_t> access_find_pass_for_session(const std::filesystem::path& path, std::string_view token);

// Pushes a renewing pass out to now plus its period when that gains at
// least a day; the new expiry, or nothing (failures included).
std::optional<uint64_t> access_renew_pass(const std::filesystem::path& path, std::string_view token);

// The id of the pass issued with this token.
std::string access_token_hash(std::string_view token);

// Stores the passkey unless the pass already has one; whether it was stored.
Result<bool> access_attach_passkey(const std::filesystem::path& path, std::string_view token, const Passkey& passkey);

// Whether the signature counter is acceptable (it advanced, or both are 0);
// only then is it stored.
Result<bool> access_update_passkey_counter(const std::filesystem::path& path, std::string_view token, uint32_t counter);

// Removes the pass of a device that was refused.
Result<void> access_revoke_refused_pass(const std::filesystem::path& path, std::string_view token);

// Removes the one pass whose id begins with the typed id (at least 4
// characters); whether exactly one matched.
Result<bool> access_revoke_pass_by_id(const std::filesystem::path& path, std::string_view typed_id);

// Removes every pass of the account; answers how many.
Result<size_t> access_revoke_account_passes(const std::filesystem::path& path, std::string_view account);

// Empties the store; answers how many valid passes there were.
Result<size_t> access_revoke_all(const std::filesystem::path& path);

// For change steps: removes the pass at `index` and closes its link to
// further devices.
void access_remove_pass_at(AccessStore& store, size_t index);

// The valid passes in file order. Lock-free, never fails.
std::vector<PassSummary> access_read_unexpired(const std::filesystem::path& path);

// Compact JSON: id, expires, created, device, scope, passkey.
std::string pass_summary_serialize(const PassSummary& summary);

// "only Photos, view only, no files, asks first", or "full control".
std::string scope_describe(const Scope& scope);

// "7 days", "25 hours", "1 minute".
std::string format_duration_words(uint64_t seconds);

}  // namespace quelt

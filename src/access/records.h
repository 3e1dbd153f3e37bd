// The access store's records (guest links and device passes), their form in
// access.json, token hashing and the validity rules every operation applies.
// Tokens are never stored: only the SHA-256 of the token text is.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt {

// What a link or a pass allows.
struct Scope {
  bool view_only = false;
  bool files = true;
  bool clipboard = true;
  bool ask = false;
  bool passkey = false;  // the device must register a passkey on its pass
  bool support = false;  // belongs to a quick-support session
  std::optional<std::string> app{};
  bool operator==(const Scope&) const = default;
};
QUELT_JSON_DECLARE(Scope);

// The first redemption of a link.
struct Used {
  std::string network;  // ip_network_key of the first device
  std::string os;       // device_label_os of the first device's label
  uint64_t pass_expires = 0;
  uint8_t devices = 0;  // 1 to 3; 3 also closes the link after a revocation
  bool operator==(const Used&) const = default;
};
QUELT_JSON_DECLARE(Used);

struct Link {
  std::string hash;
  uint64_t expires = 0;
  uint64_t grant_secs = 0;
  Scope scope;
  std::optional<Used> used;
  // Process id of the quick-support process that made the link; the link
  // outlives `expires` until that process has ended.
  std::optional<uint32_t> owner;
  bool operator==(const Link&) const = default;
};
QUELT_JSON_DECLARE(Link);

struct Passkey {
  std::string id;          // as the session hands it over
  std::string public_key;  // as the session hands it over
  uint32_t counter = 0;    // last accepted signature counter
  bool operator==(const Passkey&) const = default;
};
QUELT_JSON_DECLARE(Passkey);

struct Pass {
  std::string hash;
  uint64_t expires = 0;
  Scope scope;
  uint64_t created = 0;
  std::string device;
  std::optional<Passkey> passkey;
  std::optional<std::string> account;  // lower-cased account name
  std::optional<std::string> link;     // hash of the link it came through
  std::optional<uint64_t> renews;      // renewal period in seconds
  bool operator==(const Pass&) const = default;
};
QUELT_JSON_DECLARE(Pass);

struct AccessStore {
  std::vector<Link> links;
  std::vector<Pass> passes;
  bool operator==(const AccessStore&) const = default;
};
QUELT_JSON_DECLARE(AccessStore);

// The outcome of issuing a pass; the token is the only copy.
struct IssuedPass {
  std::string token;
  Scope scope;
  uint64_t expires = 0;
};

// Durations given by people and callers; fractions of a second count when
// clamping.
using AccessDuration = std::chrono::nanoseconds;

// Pass lifetimes and link grants are held between these bounds.
inline constexpr uint64_t kMinGrantSecs = 300;
inline constexpr uint64_t kMaxGrantSecs = 2'592'000;  // 30 days

// The duration held between kMinGrantSecs and kMaxGrantSecs.
AccessDuration clamp_grant(AccessDuration d);

// Whole seconds of a clamped duration.
uint64_t whole_secs(AccessDuration d);

// a + b, held at the largest time instead of wrapping.
inline uint64_t add_secs(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A pass whose scope needs a passkey lapses this long after it was issued
// unless one was registered.
inline constexpr uint64_t kPasskeyGraceSecs = 900;

// Whole seconds since 1970 (UTC), 0 when the clock is earlier.
uint64_t access_now();

// Pins access_now() to a value for tests; nothing restores the real clock.
void access_fake_now_for_testing(std::optional<uint64_t> now);

// Lower-case hexadecimal SHA-256 of the token text, whatever its length.
std::string token_sha256_hex(std::string_view token);

// Equal length, then every byte compared without stopping early.
bool hash_equals(std::string_view a, std::string_view b);

// 16 random bytes as 32 lower-case hexadecimal characters.
Result<std::string> access_new_token();

// The id lists show and revocation matches: the first 8 characters of the hash.
std::string pass_id(std::string_view hash);

bool pass_valid(const Pass& pass, uint64_t now);
inline bool link_live(const Link& link, uint64_t now) { return now < link.expires; }
// Whether the link stays in the file at the next change.
inline bool link_kept(const Link& link, uint64_t now) { return link_live(link, now) || link.owner.has_value(); }

// The outcome of reading access.json, so that writers can tell a missing
// file from one that must be kept aside before it is replaced.
struct StoredAccess {
  enum class State { kMissing, kValid, kInvalid, kUnreadable };
  State state = State::kMissing;
  AccessStore store;    // empty unless kValid
  std::string problem;  // why it is invalid or unreadable
};

StoredAccess access_read_stored(const std::filesystem::path& path);

// The store in the file; empty when it is missing, unreadable or invalid.
AccessStore access_read_store(const std::filesystem::path& path);

// Parses the text of access.json.
Result<AccessStore> access_store_parse(std::string_view bytes);

// The text of access.json: pretty JSON, no line feed at the end. Fails only
// on text that is not UTF-8.
Result<std::string> access_store_write(const AccessStore& store);

}  // namespace quelt

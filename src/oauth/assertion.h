// RFC 7523 client assertions of "private_key_jwt" clients: the signature
// by one of the client's keys, then issuer, subject, audience, a short
// lifetime and a `jti` used once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "oauth/clients.h"
#include "signin/oidc_jwt.h"

namespace quelt::oauth {

// The `iss` of an assertion, read without any check: only which client to
// look up.
std::optional<std::string> jwt_unchecked_issuer(std::string_view assertion);

// The keys of a key set in document order; one unreadable key fails all.
Result<std::vector<signin::Jwk>> jwk_set_keys(const json::Any& set);

// Client id and `jti` seen, until the assertion's `exp` + 60.
class ReplayTable {
 public:
  // False when the pair was already there (it is renewed all the same).
  bool first_use(const std::string& key, uint64_t until, uint64_t now);

 private:
  std::mutex mu_;
  std::map<std::string, uint64_t> seen_;
};

// The claims after the signature held; `audiences` are the accepted ones.
Result<void> assertion_claims_check(const std::string& client_id, std::string_view payload,
                                    const std::vector<std::string>& audiences, uint64_t now, ReplayTable& replay);

struct SignIns;  // pending.h

// Key sets fetched, refreshed and `jti`s remembered in the host's sign-ins.
Result<void> client_assertion_check(SignIns& sign_ins, const ResolvedClient& client, const std::string& assertion,
                                    const std::string& issuer);

}  // namespace quelt::oauth

// The host's signing key for the push services (`vapid.p8`, RFC 8292) and
// the tokens made with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "push/ece.h"

namespace quelt::push {

class VapidKey {
 public:
  VapidKey(Pkey key, std::string pkcs8);
  const std::string& pkcs8() const { return pkcs8_; }
  // The 65-byte uncompressed public point.
  const std::string& point() const { return point_; }
  // An ES256 signature as r‖s (64 bytes); "sign" on failure.
  Result<std::string> sign(std::string_view text) const;

 private:
  Pkey key_;
  std::string pkcs8_;
  std::string point_;
};

// Loaded once per process; made and written when `vapid.p8` is missing.
// Errors: "generate a push key", the write error, "read the push key".
Result<std::shared_ptr<const VapidKey>> push_vapid_key();
// The public point as base64url, for browsers to subscribe with.
std::optional<std::string> push_public_key_text();

// The scheme, the empty part and the host (with any port) of an endpoint.
std::string vapid_audience(std::string_view endpoint);
// header.claims.signature; "exp" is `now` plus 43200 seconds.
Result<std::string> vapid_token(const VapidKey& key, std::string_view endpoint, int64_t now);

inline constexpr int64_t kPushTtlSeconds = 43200;

}  // namespace quelt::push

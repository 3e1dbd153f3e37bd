// Believing an ID token: the provider's published keys (RS256 and ES256
// only), the JWT's signature over its first two parts, and the claims that
// tie it to this provider, this client and this sign-in. Pure: no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt::signin {

// One key of a provider's key set.
struct Jwk {
  std::string kty;
  std::optional<std::string> kid;
  std::optional<std::string> alg;
  std::optional<std::string> n;
  std::optional<std::string> e;
  std::optional<std::string> crv;
  std::optional<std::string> x;
  std::optional<std::string> y;
};
QUELT_JSON_DECLARE(Jwk);

struct JwtHeader {
  std::string alg;
  std::optional<std::string> kid;
};
QUELT_JSON_DECLARE(JwtHeader);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex): the one rule
// of base/percent.h, under the name the sign-in code uses.
std::string percent_encode_unreserved(std::string_view text);

// name=value pairs, both encoded, joined by "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The first part of a token, decoded and read: "bad JWT header" when it
// isn't base64, the reader's message when it isn't a header.
Result<JwtHeader> jwt_header_parse(std::string_view token);
// A compact JWT's parts between its dots (any count: the caller checks).
std::vector<std::string_view> jwt_split_dots(std::string_view token);

// The keys that may have signed: the header's `kid` (when it has one), and
// an `alg` that is absent or the header's, in key-set order.
std::vector<Jwk> jwks_candidates(const std::vector<Jwk>& keys, const JwtHeader& header);

// RS256 with an RSA key of 2,048 to 8,192 bits, or ES256 with a P-256 key
// and a 64-byte r||s signature; anything else never verifies.
bool jwt_signature_check(const Jwk& key, std::string_view alg, std::string_view signing_input,
                         std::string_view signature);

struct IdTokenExpect {
  std::string issuer;
  std::string client_id;
  std::string nonce;
  uint64_t now = 0;  // Unix seconds
};

inline constexpr uint64_t kClockAllowanceSecs = 60;

// The token's `email`, once signature and claims hold.
Result<std::string> id_token_verify(std::string_view token, const std::vector<Jwk>& keys, const IdTokenExpect& expect);

}  // namespace quelt::signin

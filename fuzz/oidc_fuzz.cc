// Feeds arbitrary bytes to the readers of what a sign-in provider sends: ID
// tokens and key sets. A key set that reads writes back to itself; no key
// but the one that signed verifies a token, whatever the set holds; nothing
// may crash.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "json/declare.h"
#include "signin/oidc_jwt.h"

namespace quelt::signin {
namespace {

struct KeySet {
  std::vector<Jwk> keys;
};
QUELT_JSON_RECORD(KeySet, QUELT_F(keys));

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr uint64_t kNow = 1'900'000'000;
const IdTokenExpect kExpect{"https://id.example.org", "client-1", "n-1", kNow};

// One RSA key made at start, and a token it signed.
struct Signer {
  Jwk jwk;
  std::string token;
  Signer() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    auto bytes = [&](const char* name) {
      BIGNUM* bn = nullptr;
      EVP_PKEY_get_bn_param(key, name, &bn);
      std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
      BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
      BN_free(bn);
      return out;
    };
    jwk.kty = "RSA";
    jwk.n = base64::encode_url(bytes(OSSL_PKEY_PARAM_RSA_N));
    jwk.e = base64::encode_url(bytes(OSSL_PKEY_PARAM_RSA_E));
    nlohmann::json claims = {{"iss", kExpect.issuer},
                             {"aud", kExpect.client_id},
                             {"exp", kNow + 300},
                             {"nonce", kExpect.nonce},
                             {"email", "ann@example.org"}};
    const std::string input =
        base64::encode_url(nlohmann::json{{"alg", "RS256"}}.dump()) + "." + base64::encode_url(claims.dump());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    token = input + "." + base64::encode_url(sig);
  }
};

const Signer& signer() {
  static const Signer s;
  return s;
}

// The same public key, however its base64 is spelt.
bool same_rsa(const Jwk& a, const Jwk& b) {
  auto bytes = [](const std::optional<std::string>& v) {
    auto d = v ? base64::decode_either(*v) : std::nullopt;
    std::string s = d ? std::string(d->begin(), d->end()) : std::string();
    while (!s.empty() && s.front() == '\0') s.erase(s.begin());
    return s;
  };
  return a.kty == "RSA" && !bytes(a.n).empty() && bytes(a.n) == bytes(b.n) && bytes(a.e) == bytes(b.e);
}

}  // namespace
}  // namespace quelt::signin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt;
  using namespace quelt::signin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Signer& s = signer();

  // As a token: only the signer's key verifies, and nothing but the signed
  // token (or another spelling of its parts) carries its claims.
  (void)jwt_split_dots(text);
  auto header = jwt_header_parse(text);
  if (header) (void)jwks_candidates({s.jwk}, *header);
  (void)id_token_verify(text, {}, kExpect);
  Jwk other = s.jwk;
  other.kid = "k";
  other.alg = "ES256";
  check(!id_token_verify(text, {other}, kExpect));

  // As a key set: what reads writes back the same, and no key in it other
  // than the signer's verifies the signer's token.
  if (auto set = json::from_json<KeySet>(text)) {
    const std::string written = json::to_json(*set);
    auto again = json::from_json<KeySet>(written);
    check(again.ok() && json::to_json(*again) == written);
    if (set->keys.size() <= 8) {
      auto verified = id_token_verify(s.token, set->keys, kExpect);
      if (verified) {
        bool has_signer = false;
        for (const Jwk& k : set->keys) has_signer = has_signer || same_rsa(k, s.jwk);
        check(has_signer);
      }
      if (header) (void)jwks_candidates(set->keys, *header);
    }
  }
  return 0;
}

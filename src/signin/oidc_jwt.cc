#include "signin/oidc_jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/percent.h"
#include "json/declare.h"
#include "secrets/digest.h"

namespace quelt::signin {

QUELT_JSON_RECORD(Jwk, QUELT_F(kty), QUELT_F(kid), QUELT_F(alg), QUELT_F(n), QUELT_F(e), QUELT_F(crv), QUELT_F(x),
                  QUELT_F(y));
QUELT_JSON_RECORD(JwtHeader, QUELT_F(alg), QUELT_F(kid));

namespace {

struct Claims {
  std::string iss;
  json::Any aud;
  uint64_t exp = 0;
  std::optional<std::string> nonce;
  std::string email;
  std::optional<json::Any> email_verified;
};
QUELT_JSON_RECORD(Claims, QUELT_F(iss), QUELT_F(aud), QUELT_F(exp), QUELT_F(nonce), QUELT_F(email, defaulted),
                  QUELT_F(email_verified));

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey pkey_from(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx != nullptr && params != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return Pkey(key);
}

Pkey rsa_key(const Jwk& k) {
  if (k.kty != "RSA" || !k.n || !k.e) return nullptr;
  auto n = base64_decode_any(*k.n);
  auto e = base64_decode_any(*k.e);
  if (!n || !e || n->empty() || e->empty()) return nullptr;
  auto as_bn = [](const std::string& bytes) {
    return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr);
  };
  BIGNUM* bn_n = as_bn(*n);
  BIGNUM* bn_e = as_bn(*e);
  Pkey key;
  const int bits = bn_n ? BN_num_bits(bn_n) : 0;
  if (bits >= 2048 && bits <= 8192 && bn_e != nullptr) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e)) {
      key = pkey_from("RSA", bld);
    }
    OSSL_PARAM_BLD_free(bld);
  }
  BN_free(bn_n);
  BN_free(bn_e);
  return key;
}

Pkey ec_key(const Jwk& k) {
  if (k.kty != "EC" || k.crv != "P-256" || !k.x || !k.y) return nullptr;
  auto x = base64_decode_any(*k.x);
  auto y = base64_decode_any(*k.y);
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  std::string point = "\x04" + *x + *y;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  Pkey key;
  if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    key = pkey_from("EC", bld);
  }
  OSSL_PARAM_BLD_free(bld);
  return key;
}

// r||s as the DER form OpenSSL verifies.
std::optional<std::string> ecdsa_der(std::string_view rs) {
  if (rs.size() != 64) return std::nullopt;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()) + 32, 32, nullptr);
  if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

bool verify_sha256(EVP_PKEY* key, std::string_view input, std::string_view signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

bool audience_holds(const json::Any& aud, const std::string& client_id) {
  auto value = nlohmann::json::parse(aud.text(), nullptr, false);
  if (value.is_string()) return value.get<std::string>() == client_id;
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (item.is_string() && item.get<std::string>() == client_id) return true;
  }
  return false;
}

}  // namespace

std::string percent_encode_unreserved(std::string_view text) { return text::percent_encode(text); }

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode_unreserved(name) + "=" + percent_encode_unreserved(value);
  }
  return out;
}

std::vector<std::string_view> jwt_split_dots(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (size_t at = token.find('.'); at != std::string_view::npos; at = token.find('.', from)) {
    parts.push_back(token.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(token.substr(from));
  return parts;
}

Result<JwtHeader> jwt_header_parse(std::string_view token) {
  auto bytes = base64_decode_any(token.substr(0, token.find('.')));
  if (!bytes) return make_error("bad JWT header");
  return json::from_json_object<JwtHeader>(*bytes);
}

std::vector<Jwk> jwks_candidates(const std::vector<Jwk>& keys, const JwtHeader& header) {
  std::vector<Jwk> out;
  for (const Jwk& k : keys) {
    if (header.kid && k.kid != header.kid) continue;
    if (k.alg && *k.alg != header.alg) continue;
    out.push_back(k);
  }
  return out;
}

bool jwt_signature_check(const Jwk& key, std::string_view alg, std::string_view input, std::string_view signature) {
  if (alg == "RS256") {
    Pkey k = rsa_key(key);
    return k && verify_sha256(k.get(), input, signature);
  }
  if (alg == "ES256") {
    Pkey k = ec_key(key);
    auto der = ecdsa_der(signature);
    return k && der && verify_sha256(k.get(), input, *der);
  }
  return false;
}

Result<std::string> id_token_verify(std::string_view token, const std::vector<Jwk>& keys, const IdTokenExpect& x) {
  const auto parts = jwt_split_dots(token);
  if (parts.size() != 3) return make_error("not a JWT");
  auto header = jwt_header_parse(token);
  if (!header) return header.error();
  auto signature = base64_decode_any(parts[2]);
  if (!signature) return make_error("bad signature encoding");
  const auto candidates = jwks_candidates(keys, *header);
  if (candidates.empty()) return make_error("no key for this token");
  const std::string_view input = token.substr(0, parts[0].size() + 1 + parts[1].size());
  bool verified = false;
  for (const Jwk& k : candidates) {
    if ((verified = jwt_signature_check(k, header->alg, input, *signature))) break;
  }
  if (!verified) return make_error("bad signature");
  auto payload = base64_decode_any(parts[1]);
  if (!payload) return make_error("bad payload");
  auto claims = json::from_json_object<Claims>(*payload);
  if (!claims) return claims.error();
  if (without_trailing_slashes(claims->iss) != without_trailing_slashes(x.issuer)) return make_error("wrong issuer");
  if (!audience_holds(claims->aud, x.client_id)) return make_error("token is for another client");
  const uint64_t until =
      claims->exp > UINT64_MAX - kClockAllowanceSecs ? UINT64_MAX : claims->exp + kClockAllowanceSecs;
  if (x.now >= until) return make_error("token expired");
  if (!claims->nonce || !constant_time_equal(*claims->nonce, x.nonce)) return make_error("wrong nonce");
  if (claims->email.empty()) return make_error("no email in the token");
  // Only a plain yes vouches for the address: "FALSE", 0 or null do not.
  if (claims->email_verified && claims->email_verified->text() != "true" &&
      claims->email_verified->text() != "\"true\"") {
    return make_error("email not verified");
  }
  return std::move(claims->email);
}

}  // namespace quelt::signin

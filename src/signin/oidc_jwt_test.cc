// id_token_verify with tokens signed here by RSA (2,048 and 1,024 bits) and
// P-256 keys made by OpenSSL.
#include "signin/oidc_jwt.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/percent.h"

namespace quelt::signin {
namespace {

using nlohmann::json;

struct TestKey {
  EVP_PKEY* pkey = nullptr;
  Jwk jwk;
  ~TestKey() { EVP_PKEY_free(pkey); }
};

std::string bn_bytes(EVP_PKEY* k, const char* name, size_t width = 0) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  std::string out(width ? width : static_cast<size_t>(BN_num_bytes(bn)), '\0');
  if (width) {
    BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(width));
  } else {
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  }
  BN_free(bn);
  return out;
}

std::unique_ptr<TestKey> rsa_key(unsigned bits, std::string kid) {
  auto k = std::make_unique<TestKey>();
  k->pkey = EVP_RSA_gen(bits);
  k->jwk.kty = "RSA";
  k->jwk.kid = std::move(kid);
  k->jwk.n = base64::encode_url(bn_bytes(k->pkey, OSSL_PKEY_PARAM_RSA_N));
  k->jwk.e = base64::encode_url(bn_bytes(k->pkey, OSSL_PKEY_PARAM_RSA_E));
  return k;
}

std::unique_ptr<TestKey> ec_key(std::string kid) {
  auto k = std::make_unique<TestKey>();
  k->pkey = EVP_EC_gen("P-256");
  k->jwk.kty = "EC";
  k->jwk.kid = std::move(kid);
  k->jwk.crv = "P-256";
  k->jwk.x = base64::encode_url(bn_bytes(k->pkey, OSSL_PKEY_PARAM_EC_PUB_X, 32));
  k->jwk.y = base64::encode_url(bn_bytes(k->pkey, OSSL_PKEY_PARAM_EC_PUB_Y, 32));
  return k;
}

std::string sign(EVP_PKEY* key, const std::string& input) {
  const bool ecdsa = EVP_PKEY_is_a(key, "EC") == 1;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  if (!ecdsa) return sig;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  std::string rs(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(parsed), reinterpret_cast<unsigned char*>(rs.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(parsed), reinterpret_cast<unsigned char*>(rs.data()) + 32, 32);
  ECDSA_SIG_free(parsed);
  return rs;
}

constexpr uint64_t kNow = 1'900'000'000;

json claims() {
  return {{"iss", "https://id.example.org/"}, {"aud", "client-1"},     {"exp", kNow + 300}, {"nonce", "n-1"},
          {"email", "Ann@Example.org"},       {"email_verified", true}};
}

std::string token(const TestKey& key, const std::string& alg, const json& body, std::optional<std::string> kid) {
  json header = {{"alg", alg}, {"typ", "JWT"}};
  if (kid) header["kid"] = *kid;
  const std::string input = base64::encode_url(header.dump()) + "." + base64::encode_url(body.dump());
  return input + "." + base64::encode_url(sign(key.pkey, input));
}

const IdTokenExpect kExpect{"https://id.example.org", "client-1", "n-1", kNow};

TEST(IdToken, SignaturesAndKeyChoice) {
  auto rsa = rsa_key(2048, "r1");
  auto other = rsa_key(2048, "r2");
  auto small = rsa_key(1024, "small");
  auto ec = ec_key("e1");
  const std::vector<Jwk> keys = {other->jwk, rsa->jwk, ec->jwk, small->jwk};
  EXPECT_EQ(*id_token_verify(token(*rsa, "RS256", claims(), "r1"), keys, kExpect), "Ann@Example.org");
  EXPECT_EQ(*id_token_verify(token(*ec, "ES256", claims(), "e1"), keys, kExpect), "Ann@Example.org");
  // Without a kid every fitting key is tried in order.
  EXPECT_TRUE(id_token_verify(token(*rsa, "RS256", claims(), std::nullopt), keys, kExpect));
  EXPECT_TRUE(id_token_verify(token(*ec, "ES256", claims(), std::nullopt), keys, kExpect));
  // clang-format off
  const std::pair<std::string, std::string> failures[] = {
      {token(*rsa, "RS256", claims(), "nobody"), "no key for this token"},
      {token(*rsa, "RS256", claims(), "r2"), "bad signature"},
      {token(*small, "RS256", claims(), "small"), "bad signature"},        // 1,024 bits never verify
      {token(*rsa, "ES256", claims(), "r1"), "bad signature"},
      {"a.b", "not a JWT"}, {"a.b.c.d", "not a JWT"},
      {"!!.e30.AA", "bad JWT header"},
  };
  // clang-format on
  for (const auto& [t, want] : failures) EXPECT_EQ(id_token_verify(t, keys, kExpect).message(), want) << t;
  // "none" and HMAC: a key without alg is a candidate that never verifies.
  const std::string body = base64::encode_url(claims().dump());
  for (const char* alg : {"none", "HS256"}) {
    const std::string t = base64::encode_url(json{{"alg", alg}}.dump()) + "." + body + ".c2ln";
    EXPECT_EQ(id_token_verify(t, keys, kExpect).message(), "bad signature") << alg;
    Jwk pinned = rsa->jwk;
    pinned.alg = "RS256";
    EXPECT_EQ(id_token_verify(t, {pinned}, kExpect).message(), "no key for this token") << alg;
  }
  // An EC coordinate of the wrong length never verifies.
  Jwk short_x = ec->jwk;
  short_x.x = base64::encode_url(std::string(31, 'x'));
  EXPECT_EQ(id_token_verify(token(*ec, "ES256", claims(), "e1"), {short_x}, kExpect).message(), "bad signature");
}

TEST(IdToken, Claims) {
  auto rsa = rsa_key(2048, "r1");
  const std::vector<Jwk> keys = {rsa->jwk};
  auto with = [&](const std::string& key, const json& value) {
    json c = claims();
    if (value.is_discarded()) {
      c.erase(key);
    } else {
      c[key] = value;
    }
    return id_token_verify(token(*rsa, "RS256", c, "r1"), keys, kExpect);
  };
  const json gone = json::value_t::discarded;
  // clang-format off
  const std::tuple<std::string, json, std::string> cases[] = {
      {"iss", "https://id.example.org//", ""}, {"iss", "https://id.example.org", ""},
      {"iss", "https://other.example.org", "wrong issuer"},
      {"aud", json::array({"x", "client-1"}), ""}, {"aud", 7, "token is for another client"},
      {"aud", json::array({json::array({"client-1"})}), "token is for another client"},
      {"aud", "client-2", "token is for another client"},
      {"exp", kNow - 59, ""}, {"exp", kNow - 60, "token expired"},
      {"nonce", gone, "wrong nonce"}, {"nonce", "n-2", "wrong nonce"}, {"nonce", "n-10", "wrong nonce"},
      {"email", gone, "no email in the token"}, {"email", "", "no email in the token"},
      {"email_verified", gone, ""}, {"email_verified", true, ""}, {"email_verified", "true", ""},
      {"email_verified", false, "email not verified"}, {"email_verified", "false", "email not verified"},
      {"email_verified", "FALSE", "email not verified"}, {"email_verified", 0, "email not verified"},
  };
  // clang-format on
  for (const auto& [key, value, want] : cases) {
    auto r = with(key, value);
    EXPECT_EQ(r ? std::string() : r.message(), want) << key << " " << value.dump();
  }
  for (const char* required : {"exp", "iss", "aud"}) {
    auto r = with(required, gone);
    ASSERT_FALSE(r) << required;
    EXPECT_NE(r.message().find(required), std::string::npos) << r.message();
  }
}

TEST(PercentEncoding, UnreservedStay) {
  EXPECT_EQ(text::percent_encode_unreserved("a b+c&d=e~f.g_h-i/\xc3\xa9"), "a%20b%2Bc%26d%3De~f.g_h-i%2F%C3%A9");
  EXPECT_EQ(form_encode({{"grant_type", "authorization_code"}, {"code", "a&b=c d"}}),
            "grant_type=authorization_code&code=a%26b%3Dc%20d");
}

}  // namespace
}  // namespace quelt::signin

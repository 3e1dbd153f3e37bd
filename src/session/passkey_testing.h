// A software authenticator for tests: a P-256 key that makes WebAuthn
// registrations and assertions the way a browser hands them over.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"

namespace quelt::session::testing {

class TestAuthenticator {
 public:
  TestAuthenticator() : key_(EVP_EC_gen("P-256"), EVP_PKEY_free) {}

  // The 65-byte uncompressed point.
  std::string point() const {
    unsigned char buf[65];
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n);
    return std::string(reinterpret_cast<char*>(buf), n);
  }
  // SubjectPublicKeyInfo DER.
  std::string spki() const {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key_.get(), &der);
    std::string out(reinterpret_cast<char*>(der), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(der);
    return out;
  }

  // Authenticator data: the RP-id hash, flags, the big-endian counter.
  static std::string auth_data(const std::string& rp_id, uint8_t flags, uint32_t counter) {
    std::string out(32, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(rp_id.data()), rp_id.size(),
           reinterpret_cast<unsigned char*>(out.data()));
    out.push_back(static_cast<char>(flags));
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((counter >> shift) & 0xff));
    return out;
  }

  // ES256 (DER) over the authenticator data and the SHA-256 of the client data.
  std::string sign(const std::string& auth, const std::string& client_data) const {
    std::string message = auth;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(client_data.data()), client_data.size(), digest);
    message.append(reinterpret_cast<char*>(digest), sizeof digest);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t n = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::string sig(n, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(n);
    return sig;
  }

  static std::string client_data(const std::string& type, const std::string& challenge, const std::string& origin) {
    return R"({"type":")" + type + R"(","challenge":")" + challenge + R"(","origin":")" + origin +
           R"(","crossOrigin":false})";
  }

  static std::string b64url(const std::string& bytes) { return base64::encode_url(bytes); }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace quelt::session::testing

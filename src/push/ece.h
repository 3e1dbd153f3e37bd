// Message encryption for web push: the "aes128gcm" content coding with the
// keys of RFC 8291, and the P-256 and HKDF pieces it is made of. OpenSSL
// stays inside ece.cc.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_pkey_st;

namespace quelt::push {

struct PkeyFree {
  void operator()(evp_pkey_st* key) const;
};
using Pkey = std::unique_ptr<evp_pkey_st, PkeyFree>;

// A P-256 private key from its 32-byte scalar and 65-byte public point.
Result<Pkey> p256_private(std::string_view scalar, std::string_view point);
// A P-256 public key from a 65-byte uncompressed point; "ecdh" otherwise.
Result<Pkey> p256_public(std::string_view point);
// The 65-byte uncompressed public point of a P-256 key.
std::string p256_point(evp_pkey_st* key);
// The shared secret of ECDH; "ecdh" on failure.
Result<std::string> p256_agree(evp_pkey_st* own, evp_pkey_st* peer);
// HKDF-SHA-256 of `length` bytes (32, 16 or 12 here).
std::string hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, size_t length);

// The keys both ends derive: content key (16 bytes) and nonce (12 bytes).
struct EceKeys {
  std::string key;
  std::string nonce;
};
// `ua_public` is the browser's point, `as_public` the sender's.
EceKeys ece_keys(std::string_view shared, std::string_view auth, std::string_view salt, std::string_view ua_public,
                 std::string_view as_public);

// The sender's ephemeral key and salt, fixed for reproducible output.
struct EceFixed {
  std::string scalar;  // 32 bytes
  std::string point;   // 65 bytes
  std::string salt;    // 16 bytes
};

inline constexpr uint32_t kEceRecordSize = 4096;

// The encrypted body of one message: salt, record size 4096, the sender's
// key id, then `payload` and the delimiter 0x02 sealed with AES-128-GCM.
// Errors: "ecdh key", "random", "ecdh", "aes key", "nonce", "encrypt".
Result<std::string> ece_encrypt(std::string_view payload, std::string_view ua_public, std::string_view auth,
                                const std::optional<EceFixed>& fixed = std::nullopt);

}  // namespace quelt::push

// The host's two signing keys, ECDSA P-256, kept as unencrypted DER PKCS#8
// files in the `remote` folder of the configuration folder. OpenSSL stays
// behind this header.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct evp_pkey_st;

namespace quelt {

class HostKey {
 public:
  // A new key from the system's random generator.
  static Result<HostKey> generate();
  // An ECDSA P-256 private key in PKCS#8 carrying its public key; the public
  // key must match the private one.
  static Result<HostKey> from_pkcs8(std::span<const uint8_t> der);

  // The 138-byte PKCS#8 document (RFC 5208 version 0 around an RFC 5915
  // ECPrivateKey with the public key, no curve parameters inside).
  std::vector<uint8_t> pkcs8() const;
  // 04, X, Y.
  std::array<uint8_t, 65> public_point() const;
  // The public point in base64url without padding (87 characters).
  std::string public_b64url() const;
  // The name the rendezvous service knows this key by: the first 16 bytes of
  // the point's SHA-256 in base64url without padding (22 characters).
  std::string host_id() const;

  // ECDSA over SHA-256; 64 bytes, r then s, big-endian.
  Result<std::array<uint8_t, 64>> sign(std::span<const uint8_t> message) const;
  bool verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;

 private:
  explicit HostKey(std::shared_ptr<evp_pkey_st> key);
  std::shared_ptr<evp_pkey_st> key_;
};

// Verifies a 64-byte r-then-s signature against a 65-byte public point.
bool p256_verify(std::span<const uint8_t> public_point, std::span<const uint8_t> message,
                 std::span<const uint8_t> signature);
// The same for an ASN.1 DER signature (the WebAuthn ES256 form).
bool p256_verify_der(std::span<const uint8_t> public_point, std::span<const uint8_t> message,
                     std::span<const uint8_t> signature);

// `remote/<file_name>` in the configuration folder.
std::filesystem::path host_key_path(std::string_view file_name);

// The key in `remote/<file_name>`. Only a missing file is replaced by a new
// key (written atomically, 0600, under the file's lock so two processes never
// make two identities); a file that cannot be read is an error, and one that
// does not parse is "<path> is not a valid key" and is left untouched.
Result<HostKey> host_key_load_or_create(std::string_view file_name);

}  // namespace quelt

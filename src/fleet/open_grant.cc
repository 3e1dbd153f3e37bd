#include "fleet/open_grant.h"

#include <openssl/sha.h>

#include <span>

#include "base/base64.h"

namespace quelt {

std::string fleet_open_grant_digest(std::string_view secret) {
  std::string message = "quelt-open-grant-v1\n";
  message.append(secret);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  return base64::encode_url(std::span<const unsigned char>(digest, sizeof digest));
}

}  // namespace quelt

#include "secrets/digest.h"

#include "base/base64.h"
#include "base/sha256.h"

namespace quelt {

std::string sha256_b64url(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return base64::encode_url(std::span<const uint8_t>(digest.data(), digest.size()));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace quelt

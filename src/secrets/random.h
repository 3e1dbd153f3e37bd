// Random secrets from the operating system's random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

// Fills the buffer from the kernel's generator, falling back to
// /dev/urandom; "no system randomness" when neither answers.
Result<void> fill_random(std::span<unsigned char> buffer);

// 32 random bytes as base64url without padding (43 characters).
Result<std::string> random_secret_b64();

// `n` random bytes as lower-case hexadecimal.
Result<std::string> random_hex(size_t n);

// Where a secret must exist or nothing may go on: the process ends with a
// message beginning "random" when the random source fails, so no token is
// ever invented.
//
// `prefix` followed by 32 random bytes as base64url (43 characters).
std::string random_token(std::string_view prefix);
// A random number from 0 to 89 (4 random bytes, little-endian, modulo 90).
uint32_t random_below_90();

// The 65-byte uncompressed point of a DER P-256 SubjectPublicKeyInfo.
std::optional<std::array<uint8_t, 65>> p256_spki_point(std::span<const uint8_t> der);

}  // namespace quelt

// SHA-256 without a crypto library: the short commands name the host's
// socket by it and read the stored hashes of the agents' records, and would
// otherwise load libcrypto to print a status line. Keys, signatures and
// randomness stay with OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quelt {

std::array<uint8_t, 32> sha256(std::string_view bytes);

}  // namespace quelt

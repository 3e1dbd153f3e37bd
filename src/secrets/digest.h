// Digests and comparisons for secrets that are kept only as hashes.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

// The SHA-256 of the bytes as unpadded base64url: always 43 characters. The
// stored form of every token and client secret of the agents store.
std::string sha256_b64url(std::string_view bytes);

// Equal length and equal bytes; every byte is looked at, so the time taken
// does not tell where two texts of one length differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quelt

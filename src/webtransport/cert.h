// The endpoint's self-signed certificate: making it, its hash, and the check
// that a key belongs to a chain.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "webtransport/identity.h"

namespace quelt::wt {

// A self-signed ECDSA P-256 certificate (signed with SHA-256) for the names,
// in order; a name that parses as an IP address becomes an IP-address name.
// The validity is what browsers accept for certificate hashes when short.
Result<Identity> cert_generate(const std::vector<std::string>& names, std::chrono::system_clock::time_point not_before,
                               std::chrono::seconds validity);

// SHA-256 over the DER of the first certificate of the chain.
std::array<uint8_t, 32> wt_cert_hash(const Identity& identity);

// Succeeds when the key belongs to the chain's first certificate.
Result<void> cert_key_pair_check(const Identity& identity);

}  // namespace quelt::wt

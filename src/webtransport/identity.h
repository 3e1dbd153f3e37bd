// A TLS identity: a certificate chain and its private key, as DER.
#pragma once

#include <cstdint>
#include <vector>

namespace quelt::wt {

struct Identity {
  std::vector<std::vector<uint8_t>> chain;  // leaf first
  std::vector<uint8_t> key;                 // PKCS#8 DER
};

}  // namespace quelt::wt

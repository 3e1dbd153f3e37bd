// Bytes that differ from their neighbours (xorshift), so that a run lost,
// doubled or swapped on the way shows; a seed gives the same bytes each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelt::testing {

template <class Bytes = std::vector<uint8_t>>
Bytes noise_bytes(size_t n, uint32_t seed) {
  Bytes out(n, 0);
  uint32_t x = 2463534242u ^ (seed * 2654435761u);
  if (x == 0) x = 1;  // xorshift's one fixed point
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<typename Bytes::value_type>(x);
  }
  return out;
}

}  // namespace quelt::testing

// SipHash (Aumasson and Bernstein), 64-bit output, fed in pieces. The 1-3
// variant with a zero key is the fast change detector for pictures sent to
// viewers; 2-4 is the published default the reference vectors are made with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quelt {

class SipHasher {
 public:
  // `c` compression rounds per word, `d` finalisation rounds; the key as two
  // little-endian 64-bit words (k0 = bytes 0..7, k1 = bytes 8..15).
  SipHasher(int c, int d, uint64_t k0, uint64_t k1);
  void write(std::span<const uint8_t> bytes);
  void write_u64_le(uint64_t value);
  // The hash of everything written; the hasher is not to be used afterwards.
  uint64_t finish();

 private:
  void compress(uint64_t m);
  void rounds(int n);
  int c_, d_;
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;  // bytes not yet making a whole word, little-endian
  size_t tail_len_ = 0;
  uint64_t total_ = 0;  // bytes written
};

uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> bytes);
uint64_t siphash24(uint64_t k0, uint64_t k1, std::span<const uint8_t> bytes);

}  // namespace quelt

#include "base/siphash.h"

#include <bit>

namespace quelt {

SipHasher::SipHasher(int c, int d, uint64_t k0, uint64_t k1)
    : c_(c),
      d_(d),
      v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher::rounds(int n) {
  for (int i = 0; i < n; ++i) {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }
}

void SipHasher::compress(uint64_t m) {
  v3_ ^= m;
  rounds(c_);
  v0_ ^= m;
}

void SipHasher::write(std::span<const uint8_t> bytes) {
  total_ += bytes.size();
  size_t i = 0;
  // Fill the partial word first, then whole words straight from the input.
  while (tail_len_ != 0 && i < bytes.size()) {
    tail_ |= uint64_t{bytes[i++]} << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | bytes[i + size_t(k)];
    compress(m);
  }
  for (; i < bytes.size(); ++i) tail_ |= uint64_t{bytes[i]} << (8 * tail_len_++);
}

void SipHasher::write_u64_le(uint64_t value) {
  uint8_t b[8];
  for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(value >> (8 * k));
  write(b);
}

uint64_t SipHasher::finish() {
  compress(tail_ | (total_ << 56));
  v2_ ^= 0xff;
  rounds(d_);
  return v0_ ^ v1_ ^ v2_ ^ v3_;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> bytes) {
  SipHasher h(1, 3, k0, k1);
  h.write(bytes);
  return h.finish();
}

uint64_t siphash24(uint64_t k0, uint64_t k1, std::span<const uint8_t> bytes) {
  SipHasher h(2, 4, k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace quelt

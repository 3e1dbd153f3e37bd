#include <cstring>

#include "proto/framing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelt {
namespace {

// Sums kept in 64 bits, reduced once per block. With blocks of 4,096 bytes the
// block-local sums stay far below 2^32, so lane arithmetic never wraps.
constexpr size_t kBlock = 4096;

void scalar_block(const uint8_t* p, size_t n, uint64_t& s1, uint64_t& s2) {
  for (size_t i = 0; i < n; ++i) {
    s1 += p[i];
    s2 += s1;
  }
}

#if defined(__SSE2__)
uint32_t hsum32(__m128i v) {
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Handles a multiple of 16 bytes: each byte at position i of a 16-byte chunk
// adds (16 - i) times to s2, and s1 before the chunk adds 16 times.
void simd_block(const uint8_t* p, size_t n, uint64_t& s1, uint64_t& s2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i vs1 = zero, vs2 = zero, vps = zero;
  for (size_t off = 0; off < n; off += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off));
    vps = _mm_add_epi32(vps, vs1);
    vs1 = _mm_add_epi32(vs1, _mm_sad_epu8(v, zero));
    __m128i lo = _mm_unpacklo_epi8(v, zero);
    __m128i hi = _mm_unpackhi_epi8(v, zero);
    vs2 = _mm_add_epi32(vs2, _mm_add_epi32(_mm_madd_epi16(lo, w_lo), _mm_madd_epi16(hi, w_hi)));
  }
  uint64_t block_s1 = hsum32(vs1);
  uint64_t block_s2 = 16ull * hsum32(vps) + hsum32(vs2);
  s2 += n * s1 + block_s2;
  s1 += block_s1;
}
#endif

}  // namespace

uint16_t fletcher16(ByteView data) {
  uint64_t s1 = 0, s2 = 0;
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    size_t n = left < kBlock ? left : kBlock;
#if defined(__SSE2__)
    size_t vec = n & ~size_t{15};
    if (vec) simd_block(p, vec, s1, s2);
    scalar_block(p + vec, n - vec, s1, s2);
#else
    scalar_block(p, n, s1, s2);
#endif
    s1 %= 255;
    s2 %= 255;
    p += n;
    left -= n;
  }
  return static_cast<uint16_t>((s2 << 8) | s1);
}

}  // namespace quelt

#include "codec/yuv_avx2.h"

#include <immintrin.h>

namespace quelt {

namespace {

// The same arithmetic 32 columns at a time with AVX2 where the processor has
// it: the lanes work apart, so results are put back in order at the end.
#define QUELT_AVX2 __attribute__((target("avx2")))

QUELT_AVX2 inline __m256i pair_sum(__m256i m0, __m256i m1) {
  const __m256 a = _mm256_castsi256_ps(m0), b = _mm256_castsi256_ps(m1);
  const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_add_epi32(even, odd);
}

// Luma of the eight pixels in `p`, in order, as 32-bit values.
QUELT_AVX2 inline __m256i luma8(__m256i p, __m256i coef) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i s = pair_sum(_mm256_madd_epi16(_mm256_unpacklo_epi8(p, z), coef),
                             _mm256_madd_epi16(_mm256_unpackhi_epi8(p, z), coef));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(128)), 8), _mm256_set1_epi32(16));
}

// The four 2 x 2 blocks under eight pixels of two rows, averaged, in order.
QUELT_AVX2 inline __m256i blocks4(__m256i p, __m256i q) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(p, z), _mm256_unpacklo_epi8(q, z));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(p, z), _mm256_unpackhi_epi8(q, z));
  const __m256i b0 = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
  const __m256i b1 = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
  return _mm256_srli_epi16(_mm256_unpacklo_epi64(b0, b1), 2);
}

// Chroma of sixteen blocks, in order.
QUELT_AVX2 inline __m128i chroma16(const __m256i* blocks, __m256i coef) {
  const __m256i round = _mm256_set1_epi32(128);
  // Lane 0 holds blocks 0, 1, 4, 5 (8, 9, 12, 13 in c1); lane 1 blocks 2, 3, 6, 7.
  __m256i c0 = pair_sum(_mm256_madd_epi16(blocks[0], coef), _mm256_madd_epi16(blocks[1], coef));
  __m256i c1 = pair_sum(_mm256_madd_epi16(blocks[2], coef), _mm256_madd_epi16(blocks[3], coef));
  c0 = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(c0, round), 8), round);
  c1 = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(c1, round), 8), round);
  const __m256i w = _mm256_packs_epi32(c0, c1);
  const __m256i bytes = _mm256_packus_epi16(w, w);
  // Pairs of blocks, two by two from each lane.
  return _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

template <bool kRgba>
QUELT_AVX2 uint64_t row_pair(const uint8_t* s0, const uint8_t* s1, uint64_t ew, uint8_t* y0, uint8_t* y1, uint8_t* u,
                             uint8_t* v) {
  const __m256i ycoef = kRgba ? _mm256_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0, 66, 129, 25, 0, 66, 129, 25, 0)
                              : _mm256_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0);
  const __m256i ucoef = kRgba
                            ? _mm256_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0, -38, -74, 112, 0, -38, -74, 112, 0)
                            : _mm256_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
  const __m256i vcoef = kRgba
                            ? _mm256_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0, 112, -94, -18, 0, 112, -94, -18, 0)
                            : _mm256_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
  // packs then packus leave four-pixel groups in the order 0 2 4 6 | 1 3 5 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const bool nv12 = v == nullptr;
  uint64_t x = 0;
  for (; x + 32 <= ew; x += 32) {
    __m256i p[4], q[4];
    for (int i = 0; i < 4; ++i) {
      p[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 4 * x + 32 * i));
      q[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 4 * x + 32 * i));
    }
    for (int row = 0; row < 2; ++row) {
      const __m256i* r = row == 0 ? p : q;
      const __m256i a = _mm256_packs_epi32(luma8(r[0], ycoef), luma8(r[1], ycoef));
      const __m256i b = _mm256_packs_epi32(luma8(r[2], ycoef), luma8(r[3], ycoef));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>((row == 0 ? y0 : y1) + x),
                          _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
    }
    const __m256i blocks[4] = {blocks4(p[0], q[0]), blocks4(p[1], q[1]), blocks4(p[2], q[2]), blocks4(p[3], q[3])};
    const __m128i cu = chroma16(blocks, ucoef), cv = chroma16(blocks, vcoef);
    if (nv12) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), _mm_unpacklo_epi8(cu, cv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x + 16), _mm_unpackhi_epi8(cu, cv));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), cu);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), cv);
    }
  }
  return x;
}

}  // namespace

bool yuv_has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

uint64_t yuv_row_pair_avx2(bool rgba, const uint8_t* s0, const uint8_t* s1, uint64_t ew, uint8_t* y0, uint8_t* y1,
                           uint8_t* u, uint8_t* v) {
  return rgba ? row_pair<true>(s0, s1, ew, y0, y1, u, v) : row_pair<false>(s0, s1, ew, y0, y1, u, v);
}

}  // namespace quelt

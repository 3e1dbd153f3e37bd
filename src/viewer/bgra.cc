// I420 to BGRA, BT.601 limited range, sixteen pixels at a time with SSE2.
//
// Every term is a 16-bit value with five fraction bits: luma as
// ((Y - 16) << 7) * 1.164 * 2^14 >> 16, chroma as ((C - 128) << 8) * k * 2^13
// >> 16. The largest sum (278 + 256) * 32 stays inside 16 bits, and the final
// pack saturates to 0..255, so no lane can wrap. The rounding of the five
// fraction bits keeps every channel within one of the exact formula.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "viewer/decode.h"

namespace quelt::viewer {
namespace {

// 1.164 * 2^14 for luma; 2.017, 0.392, 0.813 and 1.596 times 2^13 for chroma.
constexpr int16_t kY = 19071, kBU = 16523, kGU = 3211, kGV = 6660, kRV = 13074;
constexpr int kFraction = 5;

inline uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The same arithmetic for one pixel, for the columns the vector loop leaves.
inline int luma_term(int y) { return ((y - 16) * 128 * kY) >> 16; }
inline int chroma_term(int c, int k) { return ((c - 128) * 256 * k) >> 16; }
inline void put(uint8_t* o, int y, int b, int g, int r) {
  constexpr int kHalf = 1 << (kFraction - 1);
  const int d = luma_term(y) + kHalf;
  o[0] = clamp8((d + b) >> kFraction);
  o[1] = clamp8((d - g) >> kFraction);
  o[2] = clamp8((d + r) >> kFraction);
  o[3] = 255;
}

// Sixteen luma bytes as two vectors of eight rounded terms.
inline void luma16(const uint8_t* y, __m128i& lo, __m128i& hi) {
  const __m128i z = _mm_setzero_si128(), k = _mm_set1_epi16(kY), off = _mm_set1_epi16(16);
  const __m128i half = _mm_set1_epi16(1 << (kFraction - 1));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  lo = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(v, z), off), 7);
  hi = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(v, z), off), 7);
  lo = _mm_add_epi16(_mm_mulhi_epi16(lo, k), half);
  hi = _mm_add_epi16(_mm_mulhi_epi16(hi, k), half);
}

// Eight chroma bytes, centred and scaled for the multiply.
inline __m128i chroma8(const uint8_t* c) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  return _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_set1_epi16(128)), 8);
}

// One channel of sixteen pixels from its two luma halves and eight chroma
// terms (each serving two pixels), saturated to bytes.
inline __m128i channel16(__m128i ylo, __m128i yhi, __m128i c8, bool subtract) {
  const __m128i clo = _mm_unpacklo_epi16(c8, c8), chi = _mm_unpackhi_epi16(c8, c8);
  const __m128i lo = subtract ? _mm_subs_epi16(ylo, clo) : _mm_adds_epi16(ylo, clo);
  const __m128i hi = subtract ? _mm_subs_epi16(yhi, chi) : _mm_adds_epi16(yhi, chi);
  return _mm_packus_epi16(_mm_srai_epi16(lo, kFraction), _mm_srai_epi16(hi, kFraction));
}

void row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* o) {
  uint32_t col = 0;
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; col + 16 <= width; col += 16, o += 64) {
    __m128i ylo, yhi;
    luma16(y + col, ylo, yhi);
    const __m128i cu = chroma8(u + col / 2), cv = chroma8(v + col / 2);
    const __m128i b8 = _mm_mulhi_epi16(cu, _mm_set1_epi16(kBU));
    const __m128i g8 =
        _mm_add_epi16(_mm_mulhi_epi16(cu, _mm_set1_epi16(kGU)), _mm_mulhi_epi16(cv, _mm_set1_epi16(kGV)));
    const __m128i r8 = _mm_mulhi_epi16(cv, _mm_set1_epi16(kRV));
    const __m128i b = channel16(ylo, yhi, b8, false);
    const __m128i g = channel16(ylo, yhi, g8, true);
    const __m128i r = channel16(ylo, yhi, r8, false);
    const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
    const __m128i ra_lo = _mm_unpacklo_epi8(r, alpha), ra_hi = _mm_unpackhi_epi8(r, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(bg_hi, ra_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(bg_hi, ra_hi));
  }
  for (; col < width; col += 2, o += 8) {
    const int cu = u[col / 2], cv = v[col / 2];
    const int b = chroma_term(cu, kBU), g = chroma_term(cu, kGU) + chroma_term(cv, kGV), r = chroma_term(cv, kRV);
    put(o, y[col], b, g, r);
    if (col + 1 < width) put(o + 4, y[col + 1], b, g, r);
  }
}

}  // namespace

void i420_to_bgra(const uint8_t* yp, int y_stride, const uint8_t* up, const uint8_t* vp, int uv_stride, uint32_t width,
                  uint32_t height, uint8_t* out) {
  for (uint32_t r = 0; r < height; ++r) {
    row(yp + static_cast<ptrdiff_t>(r) * y_stride, up + static_cast<ptrdiff_t>(r / 2) * uv_stride,
        vp + static_cast<ptrdiff_t>(r / 2) * uv_stride, width, out + static_cast<size_t>(r) * width * 4);
  }
}

}  // namespace quelt::viewer

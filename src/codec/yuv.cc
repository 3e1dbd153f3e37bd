#include "codec/yuv.h"

#include <emmintrin.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "codec/bands.h"
#include "codec/yuv_avx2.h"

namespace quelt {

uint32_t encoder_threads() {
  static const uint32_t n = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 8);
  return n;
}

namespace {

inline uint8_t luma(int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
inline uint8_t chroma_u(int r, int g, int b) {
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t chroma_v(int r, int g, int b) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Two vectors holding pairs [a0 b0 a1 b1] [a2 b2 a3 b3] give [a0+b0 a1+b1 a2+b2 a3+b3].
inline __m128i pair_sum(__m128i m0, __m128i m1) {
  const __m128 a = _mm_castsi128_ps(m0), b = _mm_castsi128_ps(m1);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// Luma of the four pixels in `p`, as four 32-bit values.
inline __m128i luma4(__m128i p, __m128i coef) {
  const __m128i z = _mm_setzero_si128();
  const __m128i s =
      pair_sum(_mm_madd_epi16(_mm_unpacklo_epi8(p, z), coef), _mm_madd_epi16(_mm_unpackhi_epi8(p, z), coef));
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(128)), 8), _mm_set1_epi32(16));
}

// The two 2 x 2 blocks under four pixels of two rows, averaged: 16-bit [c0 c1 c2 c3] twice.
inline __m128i blocks2(__m128i p, __m128i q) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(q, z));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(q, z));
  const __m128i b0 = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
  const __m128i b1 = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
  return _mm_srli_epi16(_mm_unpacklo_epi64(b0, b1), 2);
}

// Chroma of eight blocks, packed into the low eight bytes.
inline __m128i chroma8(const __m128i* blocks, __m128i coef) {
  const __m128i round = _mm_set1_epi32(128);
  __m128i c0 = pair_sum(_mm_madd_epi16(blocks[0], coef), _mm_madd_epi16(blocks[1], coef));
  __m128i c1 = pair_sum(_mm_madd_epi16(blocks[2], coef), _mm_madd_epi16(blocks[3], coef));
  c0 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(c0, round), 8), round);
  c1 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(c1, round), 8), round);
  const __m128i w = _mm_packs_epi32(c0, c1);
  return _mm_packus_epi16(w, w);
}

// Full size: sixteen columns at a time with SSE2, the rest one block at a time.
template <bool kRgba>
void convert_rows_full(const YuvSource& src, uint64_t ew, uint64_t first_pair, uint64_t pairs, uint8_t* yp, uint8_t* up,
                       uint8_t* vp) {
  constexpr int kR = kRgba ? 0 : 2, kB = kRgba ? 2 : 0;
  const bool nv12 = vp == nullptr;
  // madd pairs (byte 0 * c0 + byte 1 * c1, byte 2 * c2 + byte 3 * c3) of each pixel.
  const __m128i ycoef =
      kRgba ? _mm_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0) : _mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0);
  const __m128i ucoef =
      kRgba ? _mm_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0) : _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0);
  const __m128i vcoef =
      kRgba ? _mm_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0) : _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0);
  const bool avx2 = yuv_has_avx2();
  for (uint64_t k = 0; k < pairs; ++k) {
    const uint64_t oy = 2 * (first_pair + k);
    const uint8_t* s0 = src.pixels + oy * src.stride;
    const uint8_t* s1 = s0 + src.stride;
    uint8_t* y0 = yp + (2 * k) * ew;
    uint8_t* y1 = y0 + ew;
    uint8_t* u = nv12 ? up + k * ew : up + k * (ew / 2);
    uint8_t* v = nv12 ? nullptr : vp + k * (ew / 2);
    uint64_t x = avx2 ? yuv_row_pair_avx2(kRgba, s0, s1, ew, y0, y1, u, v) : 0;
    for (; x + 16 <= ew; x += 16) {
      __m128i p[4], q[4];
      for (int i = 0; i < 4; ++i) {
        p[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * x + 16 * i));
        q[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * x + 16 * i));
      }
      const __m128i ya = _mm_packs_epi32(luma4(p[0], ycoef), luma4(p[1], ycoef));
      const __m128i yb = _mm_packs_epi32(luma4(p[2], ycoef), luma4(p[3], ycoef));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(ya, yb));
      const __m128i yc = _mm_packs_epi32(luma4(q[0], ycoef), luma4(q[1], ycoef));
      const __m128i yd = _mm_packs_epi32(luma4(q[2], ycoef), luma4(q[3], ycoef));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(yc, yd));
      const __m128i blocks[4] = {blocks2(p[0], q[0]), blocks2(p[1], q[1]), blocks2(p[2], q[2]), blocks2(p[3], q[3])};
      const __m128i cu = chroma8(blocks, ucoef), cv = chroma8(blocks, vcoef);
      if (nv12) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), _mm_unpacklo_epi8(cu, cv));
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), cu);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), cv);
      }
    }
    for (; x < ew; x += 2) {
      const uint8_t* p = s0 + 4 * x;
      const uint8_t* q = s1 + 4 * x;
      y0[x] = luma(p[kR], p[1], p[kB]);
      y0[x + 1] = luma(p[4 + kR], p[5], p[4 + kB]);
      y1[x] = luma(q[kR], q[1], q[kB]);
      y1[x + 1] = luma(q[4 + kR], q[5], q[4 + kB]);
      const int r = (p[kR] + p[4 + kR] + q[kR] + q[4 + kR]) >> 2;
      const int g = (p[1] + p[5] + q[1] + q[5]) >> 2;
      const int b = (p[kB] + p[4 + kB] + q[kB] + q[4 + kB]) >> 2;
      if (nv12) {
        u[x] = chroma_u(r, g, b);
        u[x + 1] = chroma_v(r, g, b);
      } else {
        u[x / 2] = chroma_u(r, g, b);
        v[x / 2] = chroma_v(r, g, b);
      }
    }
  }
}

// Half size: each output pixel is the mean of a 2 x 2 source block; chroma
// comes from the 2 x 2 block of those means.
template <bool kRgba>
void convert_rows_half(const YuvSource& src, uint64_t ew, uint64_t first_pair, uint64_t pairs, uint8_t* yp, uint8_t* up,
                       uint8_t* vp) {
  constexpr int kR = kRgba ? 0 : 2, kB = kRgba ? 2 : 0;
  const bool nv12 = vp == nullptr;
  std::vector<uint8_t> mean(ew * 2 * 3);  // two output rows of (r, g, b)
  for (uint64_t k = 0; k < pairs; ++k) {
    const uint64_t oy = 2 * (first_pair + k);
    for (int dy = 0; dy < 2; ++dy) {
      const uint8_t* s0 = src.pixels + (2 * (oy + dy)) * src.stride;
      const uint8_t* s1 = s0 + src.stride;
      uint8_t* m = mean.data() + dy * ew * 3;
      uint8_t* yrow = yp + (2 * k + dy) * ew;
      for (uint64_t x = 0; x < ew; ++x) {
        const uint8_t* p = s0 + 8 * x;
        const uint8_t* q = s1 + 8 * x;
        const int r = (p[kR] + p[4 + kR] + q[kR] + q[4 + kR]) >> 2;
        const int g = (p[1] + p[5] + q[1] + q[5]) >> 2;
        const int b = (p[kB] + p[4 + kB] + q[kB] + q[4 + kB]) >> 2;
        m[3 * x] = static_cast<uint8_t>(r);
        m[3 * x + 1] = static_cast<uint8_t>(g);
        m[3 * x + 2] = static_cast<uint8_t>(b);
        yrow[x] = luma(r, g, b);
      }
    }
    uint8_t* u = nv12 ? up + k * ew : up + k * (ew / 2);
    uint8_t* v = nv12 ? nullptr : vp + k * (ew / 2);
    const uint8_t* m0 = mean.data();
    const uint8_t* m1 = m0 + ew * 3;
    for (uint64_t c = 0; c < ew / 2; ++c) {
      const uint8_t* p = m0 + 6 * c;
      const uint8_t* q = m1 + 6 * c;
      const int r = (p[0] + p[3] + q[0] + q[3]) >> 2;
      const int g = (p[1] + p[4] + q[1] + q[4]) >> 2;
      const int b = (p[2] + p[5] + q[2] + q[5]) >> 2;
      const uint8_t cu = chroma_u(r, g, b), cv = chroma_v(r, g, b);
      if (nv12) {
        u[2 * c] = cu;
        u[2 * c + 1] = cv;
      } else {
        u[c] = cu;
        v[c] = cv;
      }
    }
  }
}

// Any larger divisor d: each output pixel is the mean of a d x d block. Only
// pictures beyond twice the encoder's limit come here, so plain code will do.
template <bool kRgba>
void convert_rows_box(const YuvSource& src, uint32_t d, uint64_t ew, uint64_t first_pair, uint64_t pairs, uint8_t* yp,
                      uint8_t* up, uint8_t* vp) {
  constexpr int kR = kRgba ? 0 : 2, kB = kRgba ? 2 : 0;
  const bool nv12 = vp == nullptr;
  const uint32_t n = d * d;
  std::vector<int> mean(ew * 2 * 3);
  for (uint64_t k = 0; k < pairs; ++k) {
    const uint64_t oy = 2 * (first_pair + k);
    for (int dy = 0; dy < 2; ++dy) {
      int* m = mean.data() + dy * ew * 3;
      uint8_t* yrow = yp + (2 * k + dy) * ew;
      for (uint64_t x = 0; x < ew; ++x) {
        uint32_t r = 0, g = 0, b = 0;
        for (uint32_t sy = 0; sy < d; ++sy) {
          const uint8_t* p = src.pixels + ((oy + dy) * d + sy) * src.stride + x * d * 4;
          for (uint32_t sx = 0; sx < d; ++sx, p += 4) {
            r += p[kR];
            g += p[1];
            b += p[kB];
          }
        }
        m[3 * x] = int(r / n);
        m[3 * x + 1] = int(g / n);
        m[3 * x + 2] = int(b / n);
        yrow[x] = luma(m[3 * x], m[3 * x + 1], m[3 * x + 2]);
      }
    }
    uint8_t* u = nv12 ? up + k * ew : up + k * (ew / 2);
    uint8_t* v = nv12 ? nullptr : vp + k * (ew / 2);
    const int* m0 = mean.data();
    const int* m1 = m0 + ew * 3;
    for (uint64_t c = 0; c < ew / 2; ++c) {
      const int r = (m0[6 * c] + m0[6 * c + 3] + m1[6 * c] + m1[6 * c + 3]) >> 2;
      const int g = (m0[6 * c + 1] + m0[6 * c + 4] + m1[6 * c + 1] + m1[6 * c + 4]) >> 2;
      const int b = (m0[6 * c + 2] + m0[6 * c + 5] + m1[6 * c + 2] + m1[6 * c + 5]) >> 2;
      if (nv12) {
        u[2 * c] = chroma_u(r, g, b);
        u[2 * c + 1] = chroma_v(r, g, b);
      } else {
        u[c] = chroma_u(r, g, b);
        v[c] = chroma_v(r, g, b);
      }
    }
  }
}

// Bands of whole row pairs on up to `workers` threads of the conversion pool.
// Four bands a thread: on a busy machine a helper that loses the processor
// mid-band holds up only a small band, and the others take the rest.
template <class Band>
void run_bands(uint64_t eh, uint32_t workers, Band band) {
  const uint64_t pairs = eh / 2;
  if (pairs == 0) return;
  workers = std::max<uint32_t>(workers, 1);
  const uint64_t n = std::min<uint64_t>(workers == 1 ? 1 : uint64_t{workers} * 4, pairs);
  const uint64_t per = (pairs + n - 1) / n;
  const auto bands = static_cast<uint32_t>((pairs + per - 1) / per);
  conversion_bands().run(bands, workers, [&](uint32_t i) {
    const uint64_t first = i * per;
    band(first, std::min(per, pairs - first));
  });
}

}  // namespace

void yuv_convert_rows(const YuvSource& src, uint32_t divisor, uint64_t ew, uint64_t first_pair, uint64_t pairs,
                      uint8_t* y, uint8_t* u, uint8_t* v) {
  if (divisor == 1)
    src.rgba ? convert_rows_full<true>(src, ew, first_pair, pairs, y, u, v)
             : convert_rows_full<false>(src, ew, first_pair, pairs, y, u, v);
  else if (divisor == 2)
    src.rgba ? convert_rows_half<true>(src, ew, first_pair, pairs, y, u, v)
             : convert_rows_half<false>(src, ew, first_pair, pairs, y, u, v);
  else
    src.rgba ? convert_rows_box<true>(src, divisor, ew, first_pair, pairs, y, u, v)
             : convert_rows_box<false>(src, divisor, ew, first_pair, pairs, y, u, v);
}

void yuv_convert_i420(const YuvSource& src, uint32_t divisor, uint64_t ew, uint64_t eh, uint8_t* y, uint8_t* u,
                      uint8_t* v, uint32_t workers) {
  if (ew < 2 || eh < 2) return;
  run_bands(eh, workers, [&](uint64_t first, uint64_t pairs) {
    yuv_convert_rows(src, divisor, ew, first, pairs, y + first * 2 * ew, u + first * (ew / 2), v + first * (ew / 2));
  });
}

void yuv_convert_nv12(const YuvSource& src, uint32_t divisor, uint64_t ew, uint64_t eh, uint8_t* y, uint8_t* uv,
                      uint32_t workers) {
  if (ew < 2 || eh < 2) return;
  run_bands(eh, workers, [&](uint64_t first, uint64_t pairs) {
    yuv_convert_rows(src, divisor, ew, first, pairs, y + first * 2 * ew, uv + first * ew, nullptr);
  });
}

}  // namespace quelt

// The full-size conversion 32 columns at a time, for processors with AVX2;
// the same arithmetic as the SSE2 and plain code beside it in yuv.cc.
#pragma once

#include <cstdint>

namespace quelt {

bool yuv_has_avx2();

// One row pair (source rows s0 and s1, 4-byte pixels) from column 0 in runs
// of 32: luma into y0 and y1, chroma into u and v (I420) or u alone (NV12,
// with v null). Returns the first column left undone.
uint64_t yuv_row_pair_avx2(bool rgba, const uint8_t* s0, const uint8_t* s1, uint64_t ew, uint8_t* y0, uint8_t* y1,
                           uint8_t* u, uint8_t* v);

}  // namespace quelt

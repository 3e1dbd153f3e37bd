// Picture conversion from 4-byte pixels to the encoders' I420 or NV12 input,
// at full or half size, spread over a few threads in bands of rows.
#pragma once

#include <cstdint>
#include <span>

#include "capture/captured_frame.h"

namespace quelt {

// Worker count for conversion: the processor count, 1 to 8, computed once.
uint32_t encoder_threads();

struct YuvSource {
  const uint8_t* pixels = nullptr;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t stride = 0;
  bool rgba = false;
};

inline YuvSource yuv_source(const CapturedFrame& f) { return {f.pixels.data(), f.width, f.height, f.stride, f.rgba}; }

// One band: output rows 2*first_pair .. 2*(first_pair+pairs)-1. With `v` null,
// `u` is NV12's interleaved chroma (rows of encode_width bytes); otherwise I420.
void yuv_convert_rows(const YuvSource& src, uint32_t divisor, uint64_t encode_width, uint64_t first_pair,
                      uint64_t pairs, uint8_t* y, uint8_t* u, uint8_t* v);

// Whole pictures, in bands over up to encoder_threads() threads. Planes are
// tightly packed: Y encode_width wide, U and V encode_width / 2 (I420).
void yuv_convert_i420(const YuvSource& src, uint32_t divisor, uint64_t encode_width, uint64_t encode_height, uint8_t* y,
                      uint8_t* u, uint8_t* v, uint32_t workers);
void yuv_convert_nv12(const YuvSource& src, uint32_t divisor, uint64_t encode_width, uint64_t encode_height, uint8_t* y,
                      uint8_t* uv, uint32_t workers);

}  // namespace quelt

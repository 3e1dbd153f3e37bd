// A mid-grey H.264 keyframe of any size, made without an encoder: decoding it
// makes a decoder allocate (and fault in) its buffers for that size before the
// stream's own first keyframe arrives.
#pragma once

#include <cstdint>
#include <vector>

namespace quelt {

// Annex B: SPS, PPS and one IDR slice of Intra 16x16 DC macroblocks without
// residual (constrained baseline, CAVLC, deblocking off), with the reference
// and order fields our encoder writes, so a decoder keeps its buffers when the
// real stream's parameter sets follow (the level too, which depends on the frame
// rate). An odd side is rounded up to even (4:2:0 crops by twos); empty when a
// side is 0 or past 8,192.
std::vector<uint8_t> h264_blank_keyframe(uint32_t width, uint32_t height, uint32_t fps = 60);

}  // namespace quelt

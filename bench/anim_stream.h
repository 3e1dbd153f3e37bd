// A 1080p H.264 stream of the animated test page for the decode benches: one
// keyframe, then delta frames; looping back to the keyframe keeps every pass
// decodable. Made once per process.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/soft_encoder.h"
#include "testmode/displays.h"

namespace quelt::bench {

inline constexpr uint32_t kAnimWidth = 1920, kAnimHeight = 1080;

inline const std::vector<std::vector<uint8_t>>& anim_1080p_units() {
  static const std::vector<std::vector<uint8_t>> u = [] {
    constexpr int kFrames = 60;
    std::vector<std::vector<uint8_t>> v;
    auto enc = SoftEncoder::create(kAnimWidth, kAnimHeight, 60, 8'000'000, 1.0);
    if (!enc.ok()) return v;
    for (int i = 0; i < kFrames; ++i) {
      auto r =
          (*enc)->encode(testmode_draw_frame(0, kAnimWidth, kAnimHeight, uint64_t(i), BenchMode::kAnim, 1000), i == 0);
      if (r.ok() && *r) v.push_back((*r)->bytes);
    }
    return v;
  }();
  return u;
}

}  // namespace quelt::bench

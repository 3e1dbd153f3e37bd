// A picture of one display on its way from capture to encoding.
#pragma once

#include <cstdint>
#include <vector>

namespace quelt {

struct CapturedFrame {
  std::vector<uint8_t> pixels;  // 4 bytes a pixel, rows top to bottom
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t stride = 0;       // bytes a row; width * 4 from capture
  bool rgba = false;         // false: B, G, R, A; true: R, G, B, A
  uint64_t captured_at = 0;  // process_uptime_us when acquired
  uint32_t window = 0;       // window the picture was cropped for; 0 for a whole display
  uint32_t generation = 0;   // display-configuration generation at capture time
};

}  // namespace quelt

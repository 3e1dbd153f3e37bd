// The pointer as the cursor thread passes it on, and the source it polls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quelt {

class VideoSource;

struct CursorSnapshot {
  std::optional<std::vector<uint8_t>> picture;  // R, G, B, A, not premultiplied; only with a new shape
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t hot_x = 0;
  uint32_t hot_y = 0;
  float scale = 1.0f;
  double x = 0;  // desktop coordinates
  double y = 0;
  bool visible = false;
};

class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // Reads the pointer; the video source tells where displays and streams lie.
  virtual std::optional<CursorSnapshot> poll(VideoSource& video) = 0;
};

}  // namespace quelt

// What the capture thread needs of one display's desktop: a session that
// reports changed areas, copies the image into a buffer it keeps, and reads
// the pointer. The desktop backend implements it (X11 in platform/).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/damage.h"
#include "capture/picture.h"

namespace quelt {

// A pointer picture, BGRA not premultiplied, `width` * 4 bytes a row.
struct PointerShape {
  std::vector<uint8_t> bgra;
  uint32_t width = 0, height = 0;
  uint32_t hot_x = 0, hot_y = 0;
};

struct PointerState {
  bool visible = false;
  int32_t x = 0, y = 0;  // the shape's top-left, in output coordinates
  uint64_t serial = 0;   // changes with the shape
};

class ScreenSession {
 public:
  struct Acquired {
    bool new_image = false;
    // Changed rectangles in output coordinates; none when they can't be told.
    std::optional<std::vector<DamageRect>> rects;
  };

  virtual ~ScreenSession() = default;
  virtual uint64_t width() const = 0;
  virtual uint64_t height() const = 0;
  virtual int32_t left() const = 0;
  virtual int32_t top() const = 0;
  // Waits at most `timeout` for a change of the desktop; an error ends the session.
  virtual Result<Acquired> acquire(std::chrono::milliseconds timeout) = 0;
  // Copies the whole output, or only `rects` (the rest keeps the last image).
  virtual Result<void> copy_whole() = 0;
  virtual Result<void> copy_rects(const std::vector<DamageRect>& rects) = 0;
  // The kept image; valid until the next copy.
  virtual SourceSurface image() const = 0;
  virtual Result<PointerState> pointer() = 0;
  // The shape behind `serial`; none when it can't be read.
  virtual std::optional<PointerShape> pointer_shape() = 0;
};

// Opens a session on the output of that name; the error tells why not.
using ScreenSessionOpener = std::function<Result<std::unique_ptr<ScreenSession>>(const std::string& output)>;

}  // namespace quelt

// The pointer of a test host: where the last injected placement put it, shown
// as the cursor over the test displays.
#pragma once

#include <cstdint>
#include <variant>

#include "capture/cursor_source.h"

namespace quelt {

struct PointerOnStream {
  uint8_t stream = 0;
  float x = 0, y = 0;  // fractions of the stream's width and height
};
struct PointerOnDisplay {
  uint32_t display = 0;
  float x = 0, y = 0;
};
using PointerSpot = std::variant<std::monostate, PointerOnStream, PointerOnDisplay>;

// Set by the test input injector; read by the test cursor.
void testmode_set_pointer_spot(PointerSpot spot);
PointerSpot testmode_pointer_spot();

class TestCursor : public CursorSource {
 public:
  std::optional<CursorSnapshot> poll(VideoSource& video) override;

 private:
  bool picture_given_ = false;
};

}  // namespace quelt

// The pointer of an X display through XFixes: its position and, when its
// shape changed (a new cursor serial), the shape as a picture. No X types here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/cursor_source.h"

namespace quelt {

// XFixes cursor pixels (one 32-bit ARGB word each, premultiplied) to straight
// B, G, R, A or R, G, B, A bytes.
std::vector<uint8_t> cursor_argb_to_bgra(const uint32_t* argb, size_t count);
std::vector<uint8_t> cursor_argb_to_rgba(const uint32_t* argb, size_t count);

// `display` as in $DISPLAY (none: $DISPLAY itself). A source that can't reach
// its display answers nothing and tries again on the next poll.
std::unique_ptr<CursorSource> x11_cursor_source(std::optional<std::string> display);

}  // namespace quelt

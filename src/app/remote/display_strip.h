// The strip of display previews under the remote screen: one tile per
// display the host lists, sized by the display's shape, marked when it is
// streamed; a click asks the host to stream that display alone.
#pragma once

#include <cstdint>
#include <vector>

#include "app/remote/remote_view.h"
#include "messages/server_msg.h"

namespace quelt::app::remote {

inline constexpr double kTileHeight = 72, kTileMaxWidth = 288;
inline constexpr int kStripHeight = 92;

// 72 × width ÷ height px; a width or height of 0 (as a display that didn't
// say reads) gives the 16 by 9 tile, and none is wider than 288 px.
double display_tile_width(uint64_t width, uint64_t height);

struct StripTile {
  uint32_t id = 0;
  double width = 0;
  bool shown = false;  // streamed now: the primary border
  uint64_t display_width = 0, display_height = 0;
  bool operator==(const StripTile&) const = default;
};

// Tiles in list order; none with fewer than two entries.
std::vector<StripTile> strip_tiles(const std::vector<messages::DisplayEntry>& entries,
                                   const std::vector<uint32_t>& shown_ids);

// The view's strip: none while previews are off or the view is full screen.
std::vector<StripTile> strip_tiles(const RemoteView& view);

}  // namespace quelt::app::remote

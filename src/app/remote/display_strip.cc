#include "app/remote/display_strip.h"

#include <algorithm>

namespace quelt::app::remote {

double display_tile_width(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) {
    width = 16;
    height = 9;
  }
  return std::min(kTileHeight * static_cast<double>(width) / static_cast<double>(height), kTileMaxWidth);
}

std::vector<StripTile> strip_tiles(const std::vector<messages::DisplayEntry>& entries,
                                   const std::vector<uint32_t>& shown_ids) {
  std::vector<StripTile> tiles;
  if (entries.size() < 2) return tiles;
  for (const auto& e : entries) {
    const bool shown = std::find(shown_ids.begin(), shown_ids.end(), e.id) != shown_ids.end();
    tiles.push_back(StripTile{e.id, display_tile_width(e.width, e.height), shown, e.width, e.height});
  }
  return tiles;
}

std::vector<StripTile> strip_tiles(const RemoteView& view) {
  if (!view.previews() || view.full_screen()) return {};
  const auto& host = view.viewer().shared()->host;
  std::vector<uint32_t> shown;
  for (const auto& d : host.displays()) shown.push_back(d.id);
  return strip_tiles(host.display_entries(), shown);
}

void RemoteView::select_display(uint32_t id) { viewer_.send(messages::client::SelectDisplay{id}); }

}  // namespace quelt::app::remote

#include "testmode/cursor.h"

#include <mutex>

#include "capture/video_source.h"

namespace quelt {

namespace {

std::mutex g_spot_mu;
PointerSpot g_spot;

}  // namespace

void testmode_set_pointer_spot(PointerSpot spot) {
  std::lock_guard lock(g_spot_mu);
  g_spot = spot;
}

PointerSpot testmode_pointer_spot() {
  std::lock_guard lock(g_spot_mu);
  return g_spot;
}

std::optional<CursorSnapshot> TestCursor::poll(VideoSource& video) {
  const PointerSpot spot = testmode_pointer_spot();
  std::optional<DisplayDesc> entry;
  float fx = 0, fy = 0;
  if (auto* d = std::get_if<PointerOnDisplay>(&spot)) {
    auto list = video.all_displays();
    if (!list.ok()) return std::nullopt;
    for (const auto& e : *list) {
      if (e.kind != 2 && e.id == d->display) {
        entry = e;
        break;
      }
    }
    fx = d->x;
    fy = d->y;
  } else if (auto* s = std::get_if<PointerOnStream>(&spot)) {
    auto current = video.selected_displays();
    if (s->stream < current.size()) entry = current[s->stream];
    fx = s->x;
    fy = s->y;
  }
  if (!entry) return std::nullopt;
  CursorSnapshot snap;
  snap.width = 8;
  snap.height = 8;
  snap.scale = 1.0f;
  snap.x = entry->x + entry->points_width * double(fx);
  snap.y = entry->y + entry->points_height * double(fy);
  snap.visible = true;
  if (!picture_given_) {
    picture_given_ = true;
    std::vector<uint8_t> black(8 * 8 * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    snap.picture = std::move(black);
  }
  return snap;
}

}  // namespace quelt

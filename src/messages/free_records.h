// What travels as free JSON inside declared messages: a drawing viewer's
// stroke, which the host relays unread, and the now-playing record, which the
// host passes on as its media watcher built it. They come from peers of every
// kind, so they are read here with tolerance: a part that doesn't fit is left
// out, never the whole message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.h"

namespace quelt::messages {

struct StrokePiece {
  std::string id;  // the id's compact JSON text: any value names the stroke with its sender
  uint64_t stream = 0;
  std::optional<std::string> color;
  std::vector<std::pair<float, float>> points;  // those that are two numbers
};
// None when the stroke isn't an object.
std::optional<StrokePiece> stroke_read(const json::Any& stroke);
// A stroke as viewers send it: coordinates to four decimals, one that isn't
// finite as null.
json::Any stroke_write(std::string_view id, uint64_t stream, std::string_view color,
                       const std::vector<std::pair<float, float>>& points);

struct NowPlayingShown {
  std::string title;
  std::string artist;
  bool playing = false;
};
// None without a title to show.
std::optional<NowPlayingShown> now_playing_read(const json::Any& info);

}  // namespace quelt::messages

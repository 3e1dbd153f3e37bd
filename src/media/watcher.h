// The watcher of the current media player: a cycle at least once a second
// and at every player event, the record rebuilt, the artwork read once per
// track (at most 5 tries), and the record published when it changed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/artwork.h"
#include "media/now_playing.h"
#include "platform/mpris.h"

namespace quelt::media {

inline constexpr int kArtworkTries = 5;

// What one watcher keeps from cycle to cycle.
class WatchCycle {
 public:
  using ArtworkReader = std::function<std::optional<Artwork>(std::string_view url)>;
  explicit WatchCycle(ArtworkReader reader = artwork_read) : reader_(std::move(reader)) {}

  // The snapshot of a reading (none: no player). The position is taken anew
  // when an event came or the track, status or rate changed; otherwise the
  // earlier one stands with its time, so an unchanged track publishes nothing.
  MediaSnapshot snapshot(const std::optional<MprisState>& state, bool event, int64_t now_filetime);
  // The record of this cycle with its artwork when it could be read; the
  // record to publish, or none when it is the same as the last one and
  // carries no new artwork.
  std::optional<std::string> next(const MediaSnapshot& snapshot, const std::string& art_url);

 private:
  ArtworkReader reader_;
  std::optional<std::string> previous_;
  std::string fetched_id_, attempted_id_;
  int attempts_ = 0;
  std::optional<Artwork> artwork_;  // of fetched_id_
  // The position anchor.
  std::string anchor_key_;
  int64_t anchor_position_ = 0, anchor_time_ = 0;
};

// The watcher thread's body; ends when `stop` is set or there is no session bus.
void now_playing_watch_sessions(std::shared_ptr<std::atomic<bool>> stop, HostSender sender, uint64_t generation);

}  // namespace quelt::media

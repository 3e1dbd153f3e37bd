// Media players on the session bus (MPRIS): which ones run, which one is
// current, what it plays, and its transport controls. Every call has a time
// limit of its own, so a player that hangs cannot hold the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt {

// One player's reading.
struct MprisState {
  std::string name;                  // its bus name, "org.mpris.MediaPlayer2.<player>"
  std::string title, artist, album;  // artists joined with ", "
  std::string art_url;               // `mpris:artUrl`
  std::string track_id;              // `mpris:trackid`, empty when missing
  std::string status;                // "Playing", "Paused", "Stopped"
  std::optional<double> rate;
  int64_t length_us = 0;    // 0: unknown
  int64_t position_us = 0;  // from the start of the track

  bool playing() const { return status == "Playing"; }
};

class Mpris {
 public:
  // Connects to the session bus and listens for players' changes.
  static Result<std::unique_ptr<Mpris>> connect();
  ~Mpris();
  Mpris(const Mpris&) = delete;
  Mpris& operator=(const Mpris&) = delete;

  // The players' bus names in name order.
  Result<std::vector<std::string>> players();
  Result<MprisState> read(const std::string& name);
  // The current player's reading: the last to start playing (as seen by any
  // reader of this process), else the first playing by name, else the first
  // by name; none without players.
  std::optional<MprisState> current();
  // Waits up to `limit` for a player to come, go, change or seek; true when
  // one did (everything that came meanwhile is taken).
  bool wait(std::chrono::milliseconds limit);

  // "Play", "Pause", "PlayPause", "Next", "Previous".
  Result<void> control(const std::string& name, std::string_view method);
  Result<void> set_position(const std::string& name, const std::string& track_id, int64_t position_us);
  Result<void> seek_by(const std::string& name, int64_t offset_us);

 private:
  struct Impl;
  explicit Mpris(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt

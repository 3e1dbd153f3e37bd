// What plays on this computer, for viewers: the now-playing record, the
// source that makes it (the media-player watcher, or in test mode a scripted
// helper) while viewers are connected, the last record for viewers who join
// later, and the media commands viewers send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "json/record.h"
#include "messages/server_msg.h"

namespace quelt::media {

using HostSender = Broadcast<messages::ServerMsg>::Sender;

// One reading of the current player.
struct MediaSnapshot {
  std::string app_id;  // never published, only hashed into the artwork id
  std::string title, artist, album;
  bool playing = false;
  std::optional<double> rate;
  // Timeline in 100 ns units; `updated` since 1601-01-01 UTC.
  int64_t start = 0, end = 0, position = 0, updated = 0;
};

// The record as compact JSON, keys in their fixed order; the nothing-playing
// record when title and artist are both empty.
std::string now_playing_record(const MediaSnapshot& s);
// SipHash-1-3 (zero key) of app id, title, artist and album, each followed by
// 0xFF, as 16 lower-case hex digits.
std::string now_playing_artwork_id(const MediaSnapshot& s);
// A helper's output line as a record: none for text that isn't JSON; the
// nothing-playing record without a title or an artist.
std::optional<std::string> now_playing_parse_line(std::string_view line);

// Starts a source (the watcher, or the test helper); a running one is
// replaced. Records go to `sender` as `nowPlaying`.
void now_playing_start(HostSender sender);
// Stops the source: nothing it still makes is published, and the current
// record is forgotten (viewers are not told).
void now_playing_stop();
bool now_playing_running();
// Ends a test helper that exited by itself; true when it did.
bool now_playing_reap_helper();
// The generation a source started now would publish under.
uint64_t now_playing_generation();
// Stores and sends a record of the source started under `generation`;
// artwork viewers already have is not sent again.
void now_playing_publish(std::string record, HostSender& sender, uint64_t generation);
// The current record (artwork included), for a viewer who joins.
std::optional<json::Any> now_playing_snapshot_json();

// Hands a viewer's media command ("play", "pause", "toggle", "next",
// "previous", "seek <seconds>") to the one command worker; when commands come
// faster than players answer, the oldest waiting one is dropped.
void media_command_post(std::string command);
// Carries a command out on the current player.
Result<void> media_command_run(const std::string& command);

}  // namespace quelt::media

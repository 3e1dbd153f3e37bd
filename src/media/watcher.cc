#include "media/watcher.h"
#include "base/clock.h"
#include "base/thread_name.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/log.h"

namespace quelt::media {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

MediaSnapshot WatchCycle::snapshot(const std::optional<MprisState>& state, bool event, int64_t now_filetime) {
  MediaSnapshot s;
  if (!state) {
    anchor_key_.clear();
    return s;
  }
  s.app_id = state->name;
  s.title = state->title;
  s.artist = state->artist;
  s.album = state->album;
  s.playing = state->playing();
  s.rate = state->rate;
  s.start = 0;
  s.end = state->length_us > 0 ? state->length_us * 10 : 0;
  const std::string key =
      fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", state->name, state->track_id, state->title, state->artist,
                  state->status, state->rate.value_or(-1), state->length_us);
  if (event || key != anchor_key_) {
    anchor_key_ = key;
    anchor_position_ = state->position_us * 10;
    anchor_time_ = now_filetime;
  }
  s.position = anchor_position_;
  s.updated = anchor_time_;
  return s;
}

std::optional<std::string> WatchCycle::next(const MediaSnapshot& snapshot, const std::string& art_url) {
  Json record = Json::parse(now_playing_record(snapshot));
  const std::string id = record.value("artworkId", "");
  if (!id.empty() && id != fetched_id_) {
    if (id != attempted_id_) {
      attempted_id_ = id;
      attempts_ = 0;
    }
    if (attempts_ < kArtworkTries) {
      ++attempts_;
      if (auto art = reader_(art_url)) {
        fetched_id_ = id;
        artwork_ = std::move(art);
        record["artwork"] = base64::encode(artwork_->bytes);
        record["artworkType"] = artwork_->type;
      }
    }
  }
  std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  const bool changed = !previous_ || *previous_ != text;
  previous_ = text;
  if (!changed && !record.contains("artwork")) return std::nullopt;
  return text;
}

void now_playing_watch_sessions(std::shared_ptr<std::atomic<bool>> stop, HostSender sender, uint64_t generation) {
  set_thread_name("quelt-np-watch");
  auto mpris = Mpris::connect();
  if (!mpris) {
    spdlog::debug("now playing: unavailable ({})", log_escape(mpris.message()));
    return;
  }
  WatchCycle cycle;
  bool event = true;
  while (!stop->load()) {
    auto state = (*mpris)->current();
    auto snapshot = cycle.snapshot(state, event, static_cast<int64_t>(filetime_now()));
    auto record = cycle.next(snapshot, state ? state->art_url : std::string());
    if (record && !stop->load()) now_playing_publish(std::move(*record), sender, generation);
    event = (*mpris)->wait(std::chrono::seconds(1));
  }
}

}  // namespace quelt::media

// The now-playing record and its artwork id.
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/siphash.h"
#include "media/now_playing.h"

namespace quelt::media {

namespace {

constexpr auto kUnixEpochTicks = static_cast<int64_t>(kFiletimeUnixEpoch);
constexpr double kTicksPerSecond = 10'000'000.0;

nlohmann::ordered_json number_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace

std::string now_playing_artwork_id(const MediaSnapshot& s) {
  SipHasher h(1, 3, 0, 0);
  const uint8_t sep = 0xFF;
  for (const std::string* part : {&s.app_id, &s.title, &s.artist, &s.album}) {
    h.write({reinterpret_cast<const uint8_t*>(part->data()), part->size()});
    h.write({&sep, 1});
  }
  return fmt::format("{:016x}", h.finish());
}

std::string now_playing_record(const MediaSnapshot& s) {
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  if (s.title.empty() && s.artist.empty()) {
    r["artworkId"] = "";
    return r.dump();
  }
  r["playing"] = s.playing;
  double rate = 0.0;
  if (s.playing) rate = s.rate && *s.rate > 0 ? *s.rate : 1.0;
  r["rate"] = number_or_null(rate);
  r["artworkId"] = now_playing_artwork_id(s);
  if (!s.title.empty()) r["title"] = s.title;
  if (!s.artist.empty()) r["artist"] = s.artist;
  if (!s.album.empty()) r["album"] = s.album;
  if (s.end > s.start) {
    // Differences in wider arithmetic: the reader's numbers may be anything.
    const double length = static_cast<double>(s.end) - static_cast<double>(s.start);
    const double at = std::clamp(static_cast<double>(s.position) - static_cast<double>(s.start), 0.0, length);
    r["duration"] = length / kTicksPerSecond;
    r["elapsed"] = at / kTicksPerSecond;
    if (s.updated > kUnixEpochTicks) r["at"] = (s.updated - kUnixEpochTicks) / 10'000;
  }
  return r.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> now_playing_parse_line(std::string_view line) {
  auto v = nlohmann::ordered_json::parse(line, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  auto has = [&](const char* key) { return v.is_object() && v.contains(key) && !v[key].is_null(); };
  if (!has("title") && !has("artist")) return std::string(R"({"artworkId":""})");
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quelt::media

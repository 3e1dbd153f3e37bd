// The capture frame rate from every viewer's screen refresh rate: no faster
// than the fastest viewer shows, between 30 and 120 frames per second.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "video/video_host.h"

namespace quelt {

class VideoServices;

struct RateTable {
  std::mutex mu;
  std::map<uint64_t, uint32_t> rates;  // by viewer
};

inline constexpr uint32_t kRefreshMinHz = 30;
inline constexpr uint32_t kRefreshMaxHz = 120;
inline constexpr uint32_t kRefreshDefaultHz = 60;

uint32_t refresh_clamp(uint32_t hz);
// A rate as a viewer reports it (any number) to whole hertz; not a number, or below 0, gives 0.
uint32_t refresh_hz_from_viewer(double hz);

// Sets (or, without a rate, removes) one viewer's request; a change of the
// host's rate is logged and applied on the video job worker.
void refresh_set_viewer_rate(VideoServices& video, uint64_t viewer, std::optional<uint32_t> hz);
// The largest clamped request; 60 with none.
uint32_t refresh_effective_rate(VideoServices& video);
// The job: hands the current rate to the capture backend.
void refresh_job(VideoServices& video, VideoHost& host);

}  // namespace quelt

// Sharp text: one wish per viewer, one host-wide mode. While any viewer wishes
// it, every display keeps lossless pictures and wishing viewers get lossless
// crops of what changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "video/video_host.h"

namespace quelt {

class VideoServices;

struct SharpWish {
  uint8_t wish = 0;  // 1: the viewer wants sharp text
  uint8_t rext = 0;  // 1: the viewer decodes HEVC with 4:2:2 chroma
  bool operator==(const SharpWish&) const = default;
};

struct SharpDecision {
  bool on = false;
  bool chroma_422 = false;
  bool operator==(const SharpDecision&) const = default;
};

struct SharpTable {
  std::mutex wishes_mu;
  std::map<uint64_t, SharpWish> wishes;  // by viewer
  std::mutex mode_mu;
  SharpDecision mode;
  bool announced_on = false;
  std::atomic<bool> chroma_422_active{false};
};

SharpDecision sharp_decide(const std::vector<SharpWish>& wishes, bool codec_is_hevc, bool backend_422);
// "off", "sharp" or "4:2:2", as viewers are told.
std::string sharp_mode_name(bool announced_on, bool chroma_422_active);

void sharp_register_viewer(VideoServices& video, uint64_t viewer, bool rext);
// Ignored (but still re-evaluated) for a viewer that isn't registered.
void sharp_set_wish(VideoServices& video, uint64_t viewer, uint8_t wish);
uint8_t sharp_get(VideoServices& video, uint64_t viewer);
void sharp_forget_session(VideoServices& video, uint64_t viewer);
std::vector<SharpWish> sharp_wishes_collect(VideoServices& video);
// Queues sharp_evaluate on the video job worker once the host exists.
void sharp_queue_evaluate(VideoServices& video);
// The job: applies a changed mode (log, test record, lossless sources, 4:2:2,
// bitrate, and the `sharp` message to every viewer).
void sharp_evaluate(VideoServices& video, VideoHost& host);
SharpDecision sharp_current(VideoServices& video);

}  // namespace quelt

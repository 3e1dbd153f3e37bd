// Sharp text: one wish per viewer, one host-wide mode. While any viewer wishes
// it, every display keeps lossless pictures and wishing viewers get lossless
// crops of what changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/video_host.h"

namespace quelt {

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

SharpDecision sharp_decide(const std::vector<SharpWish>& wishes, bool codec_is_hevc, bool backend_422);
// "off", "sharp" or "4:2:2", as viewers are told.
std::string sharp_mode_name(bool announced_on, bool chroma_422_active);

void sharp_register_viewer(uint64_t viewer, bool rext);
// Ignored (but still re-evaluated) for a viewer that isn't registered.
void sharp_set_wish(uint64_t viewer, uint8_t wish);
uint8_t sharp_get(uint64_t viewer);
void sharp_forget_session(uint64_t viewer);
std::vector<SharpWish> sharp_wishes_collect();
// Queues sharp_evaluate on the video job worker once the host exists.
void sharp_queue_evaluate();
// The job: applies a changed mode (log, test record, lossless sources, 4:2:2,
// bitrate, and the `sharp` message to every viewer).
void sharp_evaluate(VideoHost& host);
SharpDecision sharp_current();

}  // namespace quelt

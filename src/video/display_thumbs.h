// Display thumbnails: a fresh picture of every present display fitted into
// 320 x 200 and encoded as PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "capture/video_source.h"
#include "messages/server_feature.h"

namespace quelt {

inline constexpr Box kThumbBox{320, 200};

struct DisplayThumb {
  uint32_t id = 0;
  std::vector<uint8_t> png;
};

// The picture fitted into the box (never enlarged) as PNG.
Result<std::vector<uint8_t>> thumbs_png(const LosslessPicture& picture);
std::optional<DisplayThumb> thumbs_display_png(VideoSource& backend, const DisplayDesc& display);
// Blocking: every present display in list order; failed ones are left out.
std::vector<DisplayThumb> thumbs_all_displays(VideoSource& backend);
// The answer to a viewer's `thumbs`: each PNG in standard base64.
messages::server::Thumbs thumbs_message(const std::vector<DisplayThumb>& thumbs);

}  // namespace quelt

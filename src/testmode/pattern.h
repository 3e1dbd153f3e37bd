// The test source's threads: each target draws its picture at the test frame
// rate, encodes it with OpenH264 and publishes it like the real pipeline.
#pragma once

#include <memory>

#include "capture/video_types.h"
#include "testmode/displays.h"

namespace quelt {

struct VideoGlobals;

// Builds the test source from QUELT_TEST_SIZE and starts one thread per
// target. Each target's frame rate goes into `globals`' table, which pacing
// reads (none: flags of its own).
std::shared_ptr<TestDisplays> testmode_start_pattern(FrameSender frames, uint32_t fps, uint32_t bitrate,
                                                     std::shared_ptr<VideoGlobals> globals = nullptr);

}  // namespace quelt

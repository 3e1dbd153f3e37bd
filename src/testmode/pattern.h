// The test source's threads: each target draws its picture at the test frame
// rate, encodes it with OpenH264 and publishes it like the real pipeline.
#pragma once

#include <memory>

#include "capture/video_types.h"
#include "testmode/displays.h"

namespace quelt {

// Builds the test source from QUELT_TEST_SIZE and starts one thread per target.
std::shared_ptr<TestDisplays> testmode_start_pattern(FrameSender frames, uint32_t fps, uint32_t bitrate);

}  // namespace quelt

// A display's encode thread: takes the newest picture from the mailbox, paces
// to the frame rate, picks the hardware encoder or OpenH264, and publishes
// each access unit on the host's broadcast of encoded frames.
#pragma once

#include <memory>

#include "capture/video_state.h"
#include "codec/hw_encoder.h"
#include "codec/hw_retry.h"

namespace quelt {

struct EncodeThreadArgs {
  std::shared_ptr<DisplaySlot> slot;
  std::shared_ptr<FrameMailbox> mailbox;
  FrameSender frames;
  uint32_t fps = 60;
  double scale = 1.0;
  std::shared_ptr<VideoGlobals> globals;  // the capture's, kept while the thread runs
  std::shared_ptr<HwEncoderProvider> hw;  // none: the process-wide provider
  SharedHwRetry* retry = &hw_retry_shared();
};

// Runs until the mailbox is closed and empty.
void video_encode_thread(EncodeThreadArgs args);

// Starts it as "quelt-encode-<index>", detached.
Result<void> start_video_encode_thread(EncodeThreadArgs args);

// The starter the capture state uses for every new display's encode thread;
// `globals` are that capture state's.
std::function<Result<void>(std::shared_ptr<DisplaySlot>, std::shared_ptr<FrameMailbox>, FrameSender, double, uint32_t)>
encode_thread_starter(std::shared_ptr<VideoGlobals> globals);

}  // namespace quelt

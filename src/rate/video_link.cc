#include "rate/video_link.h"

#include "capture/video_state.h"

namespace quelt::rate {

FlowMaskBoard& flow_mask_board() {
  static FlowMaskBoard board(&video_globals().flow_held_streams, &video_globals().flow_recent_streams);
  return board;
}

const FrameRateTable* flow_frame_rates() { return &video_globals().stream_frame_rates; }

}  // namespace quelt::rate

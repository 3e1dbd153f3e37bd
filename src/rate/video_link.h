// The process-wide side of pacing that the encoders read: the board whose
// unions land in the capture flags, and the encoders' frame-rate table.
#pragma once

#include "rate/flow.h"
#include "rate/flow_masks.h"

namespace quelt::rate {

FlowMaskBoard& flow_mask_board();
const FrameRateTable* flow_frame_rates();

}  // namespace quelt::rate

// The windows a person would call open: visible, not cloaked, titled, at least
// 100 x 100, of other programs, and in the taskbar or without an owner.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/video_state.h"

namespace quelt {

// In the platform's window order; the program name is looked up once per
// process and call. `own_pid` is this process, whose windows are left out.
std::vector<WindowEntry> top_windows_list(CapturePlatform& platform, uint32_t own_pid);

}  // namespace quelt

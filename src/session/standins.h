// Calls from viewer sessions into subsystems that are not built yet, named in
// one place. Each does the least its callers rely on and is replaced by the
// real call when its subsystem arrives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quelt::session::standin {

// The privacy screen follows the number of viewers. Keeps the number; test
// mode records a change as kind "privacy" ({"viewers": n}).
void privacy_on_viewers(size_t viewers);
size_t privacy_viewer_count();

// The video-demand map's entry of a session (acknowledgement pacing).
void video_demand_release(uint64_t demand_key);

// The remote-access bridge's flow flags of a session.
void flow_set_stream_flags(uint64_t flow_key, bool video, bool audio);

}  // namespace quelt::session::standin

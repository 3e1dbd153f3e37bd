// Calls from viewer sessions into subsystems that are not built yet, named in
// one place. Each does the least its callers rely on and is replaced by the
// real call when its subsystem arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/framing.h"

namespace quelt::session {
class ToViewerSender;
}

namespace quelt::session::standin {

// The privacy screen follows the number of viewers. Keeps the number; test
// mode records a change as kind "privacy" ({"viewers": n}).
void privacy_on_viewers(size_t viewers);
size_t privacy_viewer_count();

// The video-demand map's entry of a session (acknowledgement pacing).
void video_demand_release(uint64_t demand_key);

// The remote-access bridge's flow flags of a session.
void flow_set_stream_flags(uint64_t flow_key, bool video, bool audio);

// After a click or key of a viewer that watches the text focus, the agent
// service finds the focused text field and tells the viewer. Nothing yet.
void text_focus_notify(bool watching, const ToViewerSender& to_viewer);

// Key presses that type `text` when the injector can't type it as text, and
// the number of characters with no key. None yet: every character counts as
// having no key.
std::pair<std::vector<InputEvent>, size_t> text_to_key_events(std::string_view text);

}  // namespace quelt::session::standin

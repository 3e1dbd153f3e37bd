// The agent actions on the screen and the input: displays, the pause gate,
// the send primitives, pointer and keyboard actions, screenshots; and the
// dispatcher that runs one `Action`. Every call blocks its thread until the
// action ends (a wait may last minutes): run it on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "capture/video_types.h"
#include "computer/context.h"
#include "computer/services.h"
#include "messages/action.h"
#include "proto/framing.h"

namespace quelt::computer {

using Json = nlohmann::ordered_json;
// A reply object, or the error text the agent reads.
using Outcome = Result<Json>;

Result<std::vector<DisplayDesc>> agent_list_displays(AgentServices& s);
// The display with that id, else the main one, else the first.
Result<DisplayDesc> agent_find_display(AgentServices& s, std::optional<uint32_t> id);
// The displays as the displays route lists them.
Json displays_json(const std::vector<DisplayDesc>& displays);

// Screenshot pixels of a display to a fraction point (clamped to 0..1).
struct Mapped {
  float fx = 0, fy = 0;
  double desktop_x = 0, desktop_y = 0;
};
Mapped agent_map_point(AgentServices& s, const AgentCall& call, const DisplayDesc& display, double x, double y);

// Waits while agents are paused (and, unless `observe_only`, while the person
// uses the computer); refuses a stopped agent and a wait past the limit
// (20 s under a grant, 600 s for the owner's agent).
Result<void> agent_pause_gate(AgentServices& s, const AgentCall& call, bool observe_only);

// Releases always pass, other events not after a stop.
Result<void> agent_send_inputs(AgentServices& s, const AgentCall& call, const std::vector<InputEvent>& events);
Result<void> agent_send_input(AgentServices& s, const AgentCall& call, const InputEvent& event);

Outcome agent_click(AgentServices& s, const AgentCall& call, const messages::action::Click& a);
Outcome agent_move(AgentServices& s, const AgentCall& call, const messages::action::Move& a);
Outcome agent_drag(AgentServices& s, const AgentCall& call, const messages::action::Drag& a);
Outcome agent_scroll(AgentServices& s, const AgentCall& call, const messages::action::Scroll& a);
Outcome agent_type(AgentServices& s, const AgentCall& call, const messages::action::Type& a);
Outcome agent_key(AgentServices& s, const AgentCall& call, const messages::action::Key& a);

struct ShotLimit {
  uint32_t width = 0, height = 0;
};
// Limits: 1280 x 800 when none; each side clamped to 16..2560.
ShotLimit screenshot_limit(std::optional<ShotLimit> asked);
// The numbered boxes come from `marks_source`'s "marks": [n, x, y, w, h] in
// desktop pixels.
Outcome agent_screenshot(AgentServices& s, const AgentCall& call, std::optional<uint32_t> display,
                         std::optional<ShotLimit> limit, const Json* marks_source);

// The `now` line: which app is in front and what has the keyboard focus;
// only the app's name for an app the agent may not read.
std::string now_text(const AgentCall& call, const FocusReading& focus);

// Every kind has its row: a kind without one does not build.
Outcome agent_dispatch(AgentServices& s, const AgentCall& call, const messages::Action& action);
// The dispatcher's reply with `seq` (the change counter from before) and
// `now` (read a moment after the action) where the action's kind adds them.
Outcome agent_act(AgentServices& s, const AgentCall& call, const messages::Action& action);
// Where an action runs: a question, an answer waited for and a timed
// recording wait on the owner or the clock.
AgentWork agent_work_of(const messages::Action& action);

}  // namespace quelt::computer

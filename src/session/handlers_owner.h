// The handlers of the requests with which the owner operates this computer:
// restarts, wake-ups, the privacy screen, agents, updates and what plays.
// The control loop has applied their gates before they run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messages/client_msg.h"
#include "session/viewer_state.h"

namespace quelt::session {

void on_restart(ViewerState& st, const messages::client::Restart& m);
void on_wake(ViewerState& st, const messages::client::Wake& m);
void on_privacy(ViewerState& st, const messages::client::Privacy& m);
void on_agent(ViewerState& st, const messages::client::Agent& m);
void on_agent_answer(ViewerState& st, const messages::client::AgentAnswer& m);
void on_media(ViewerState& st, const messages::client::Media& m);
void on_update(ViewerState& st);

// "seek 12.346", "play", ...; nothing for a word or position that isn't accepted.
std::optional<std::string> media_command_text(const messages::client::Media& m);

// An address of this computer itself: 127.0.0.0/8, ::1 or IPv4-mapped
// 127.0.0.0/8, given bare or with its port ("127.0.0.1:5000", "[::1]:5000").
bool peer_is_local(std::string_view address);

}  // namespace quelt::session

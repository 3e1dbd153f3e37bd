// What the host answers on its control socket: each request read from the
// live state it names (the viewer list, the waiting connections, the message
// history, privacy, the agents' state) and answered in one line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messages/pipe.h"

namespace quelt::computer {
struct QuestionBoard;
}
namespace quelt::push {
class PushSender;
}
namespace quelt::session {
class HostViewers;
}

namespace quelt::ipc {

// What of the host the control socket answers from besides the process's
// own state: the agents' question board, the way to the owner's devices and
// the host's viewers.
struct ControlHost {
  std::shared_ptr<computer::QuestionBoard> questions;  // never null
  std::shared_ptr<const push::PushSender> push;        // never null
  // Stops this host as a signal would; none where nothing may stop it.
  std::function<void()> stop;
  std::shared_ptr<session::HostViewers> viewers;  // never null
};

// One request line (without its line end) to its reply line: an error reply
// "bad request: ..." for a line that isn't a request.
std::string ipc_answer_line(const ControlHost& host, std::string_view line);
// The reply line of one request.
std::string ipc_dispatch(const ControlHost& host, const messages::pipe::Request& request);

// The chat request, and the tray's message entry: trimmed, cut to its first
// 2000 characters, kept in the history, pushed and sent to every viewer.
// The number of viewers, or "the host isn't ready yet", "nothing to send",
// "nobody is connected" (then nothing is kept or sent).
Result<uint64_t> ipc_chat_send(const push::PushSender& push, const session::HostViewers& viewers,
                               std::string_view text);

// A launcher request of the running host: "restart" ends it for its
// supervisor to start again (only when one supervises it; `viewers` are
// disconnected first), "stop" asks the supervisor to stop it, or stops a
// host that has none through `stop`; other words are refused.
Result<void> launcher_request_handle(std::string_view op, const std::function<void()>& stop,
                                     session::HostViewers& viewers);

}  // namespace quelt::ipc

// POST /push/act: the buttons of a notification answer a question (let
// someone connect, answer an agent) without opening a viewer.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "session/approvals.h"
#include "web/router.h"

namespace quelt::computer {
struct QuestionBoard;
}
namespace quelt::push {
class PushSender;
}

namespace quelt::session {

struct PushActions {
  // A pending connection request: whether one had that id.
  std::function<bool(uint64_t id, bool allow)> connect;
  // An agent's question; answered as not from this computer's screen.
  std::function<void(uint64_t id, bool yes)> agent;
  // Forgets the devices whose way in no longer holds before a key is looked up; none: nothing is forgotten.
  std::shared_ptr<const push::PushSender> push;
};

// Only the key of an owner's subscription is heard; any other gets 403
// {"error":"unknown device"} after 300 ms.
web::Handler push_act_handler(boost::asio::any_io_executor ex, PushActions actions);

// The host's own actions: the answer to one of its connect requests, and on
// its question board.
PushActions push_actions_of_host(Approvals approvals, std::shared_ptr<computer::QuestionBoard> questions,
                                 std::shared_ptr<const push::PushSender> push);

}  // namespace quelt::session

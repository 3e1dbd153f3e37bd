// The agent API on the web listener, for the owner's own agent only:
// GET /agent/v1/displays, GET /agent/v1/status, POST /agent/v1/act.
#pragma once

#include <memory>
#include <string>

#include "computer/actions.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::computer {

web::Router agent_router(boost::asio::io_context& io, std::shared_ptr<AgentServices> services);

// 200 with the value, or 409 {"error": text}.
web::Response json_result_response(const Outcome& outcome);

}  // namespace quelt::computer

#include "computer/routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>

#include "computer/questions.h"
#include "messages/action.h"
#include "tailscale/identity.h"

namespace quelt::computer {
namespace {

namespace asio = boost::asio;

web::Response error_response(int status, std::string_view text) {
  return web::Response::json(status, Json{{"error", text}}.dump());
}

// Runs `then` with the request once its caller proved to be the owner;
// answers 403 otherwise, before anything of the body is looked at.
void owner_only(asio::io_context& io, const AgentServices& services, web::Request req, web::Reply reply,
                std::function<void(web::Request, web::Reply)> then) {
  tailscale::HeaderList headers;
  for (const auto& h : req.headers) headers.emplace_back(h.name, h.value);
  auto shared = std::make_shared<web::Request>(std::move(req));
  asio::co_spawn(io, tailscale::tailnet_identity(services.identity, std::move(headers), shared->remote),
                 [shared, reply, then = std::move(then)](std::exception_ptr failed, bool owner) mutable {
                   if (failed || !owner) return reply(error_response(403, "owner only"));
                   then(std::move(*shared), std::move(reply));
                 });
}

void act(const std::shared_ptr<AgentServices>& services, web::Request req, web::Reply reply) {
  if (!messages::act_content_type_ok(req.header("content-type").value_or(""))) {
    return reply(error_response(messages::kActWrongTypeStatus, messages::kActWrongType));
  }
  auto action = messages::action_from_text(req.body);
  if (!action) return reply(web::Response::json(400, messages::act_error_body(action.error().message)));
  const AgentWork work = agent_work_of(*action);
  auto job = [services, action = std::move(*action), reply] {
    services->questions->acted();
    auto outcome = agent_act(*services, AgentCall{}, action);
    services->questions->acted();
    reply(json_result_response(outcome));
  };
  if (!agent_worker_post(*services, std::move(job), work)) reply(error_response(503, kAgentsBusy));
}

}  // namespace

web::Response json_result_response(const Outcome& outcome) {
  if (!outcome) return error_response(409, outcome.error().message);
  return web::Response::json(200, outcome->dump());
}

web::Router agent_router(asio::io_context& io, std::shared_ptr<AgentServices> services) {
  web::Router r;
  r.get("/agent/v1/displays", [&io, services](web::Request req, web::Reply reply) {
    owner_only(io, *services, std::move(req), std::move(reply), [services](web::Request, web::Reply reply) {
      auto displays = agent_list_displays(*services);
      if (!displays) return reply(json_result_response(displays.error()));
      reply(web::Response::json(200, Json{{"displays", displays_json(*displays)}}.dump()));
    });
  });
  r.get("/agent/v1/status", [&io, services](web::Request req, web::Reply reply) {
    owner_only(io, *services, std::move(req), std::move(reply), [services](web::Request, web::Reply reply) {
      const AgentFlags f = agent_paused_stopped(*services);
      reply(web::Response::json(200, Json{{"status", {{"paused", f.paused}, {"stopped", f.stopped}}}}.dump()));
    });
  });
  r.post("/agent/v1/act", [&io, services](web::Request req, web::Reply reply) {
    owner_only(io, *services, std::move(req), std::move(reply),
               [services](web::Request req, web::Reply reply) { act(services, std::move(req), std::move(reply)); });
  });
  return r;
}

}  // namespace quelt::computer

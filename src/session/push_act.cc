#include "session/push_act.h"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "computer/questions.h"
#include "messages/http_api.h"
#include "messages/http_body.h"
#include "push/deliver.h"
#include "push/store.h"
#include "secrets/digest.h"
#include "session/approvals.h"

namespace quelt::session {

namespace {

// A wrong key waits this long, so keys can't be tried quickly.
constexpr auto kUnknownDeviceWait = std::chrono::milliseconds(300);

std::optional<push::Subscription> owner_with_key(const std::string& key) {
  for (auto& s : push::push_store_load().subscriptions) {
    if (s.owner && !s.key.empty() && constant_time_equal(s.key, key)) return std::move(s);
  }
  return std::nullopt;
}

}  // namespace

web::Handler push_act_handler(boost::asio::any_io_executor ex, PushActions actions) {
  return [ex, actions = std::move(actions)](web::Request req, web::Reply reply) {
    auto act = messages::read_json_body<messages::http::Act>(req.header("content-type").value_or(""), req.body);
    if (!act.ok()) return reply(web::Response::text(act.refusal.status, act.refusal.text));
    if (actions.push) actions.push->prune_revoked();
    auto device = owner_with_key(act.value->key);
    if (!device) {
      auto timer = std::make_shared<boost::asio::steady_timer>(ex, kUnknownDeviceWait);
      timer->async_wait([timer, reply](const boost::system::error_code&) {
        reply(web::Response::json(403, R"({"error":"unknown device"})"));
      });
      return;
    }
    const messages::http::Act& a = *act.value;
    bool ok = false;
    if (a.what == "agent") {
      if (actions.agent) actions.agent(a.id, a.yes);
      ok = true;
    } else if (a.what == "connect") {
      ok = actions.connect && actions.connect(a.id, a.yes);
    }
    spdlog::info("push: {} answered {} {} from a notification", device->device, a.what, a.yes ? "yes" : "no");
    reply(web::Response::json(200, ok ? R"({"ok":true})" : R"({"ok":false})"));
  };
}

PushActions push_actions_of_host(Approvals approvals, std::shared_ptr<computer::QuestionBoard> questions,
                                 std::shared_ptr<const push::PushSender> push) {
  return {[approvals = std::move(approvals)](uint64_t id, bool allow) { return approvals.decide(id, allow); },
          [questions = std::move(questions)](uint64_t id, bool yes) {
            computer::agent_answer(*questions, id, computer::AgentAnswer{std::nullopt, yes}, false);
          },
          std::move(push)};
}

}  // namespace quelt::session

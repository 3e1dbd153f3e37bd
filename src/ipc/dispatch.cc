#include "ipc/dispatch.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "agents/status.h"
#include "base/clock.h"
#include "base/log.h"
#include "computer/questions.h"
#include "paths/paths.h"
#include "platform/agent_link.h"
#include "platform/restart.h"
#include "push/deliver.h"
#include "session/host_viewers.h"
#include "session/server_state.h"
#include "settings/store.h"
#include "state/host_messages.h"
#include "testmode/switch.h"

namespace quelt::ipc {

namespace pipe = messages::pipe;

namespace {

std::string error_line(std::string_view text) { return messages::pipe_error_line(text); }

std::string viewers_reply(const session::ViewerList& list) {
  pipe::ViewersReply reply;
  const auto snapshot = list.subscribe().current();
  const uint64_t now = filetime_now();
  session::json_viewer_objects_fold(*snapshot, now, reply.viewers);
  return messages::pipe_reply_line(reply);
}

std::string disconnect_reply(session::ViewerList& list, const pipe::Disconnect& r) {
  uint64_t count = 0;
  if (r.id) {
    count = list.disconnect(*r.id) ? 1 : 0;
  } else {
    count = list.size();
    list.disconnect_all();
  }
  return messages::pipe_reply_line(pipe::DisconnectReply{count});
}

std::string pending_reply(const session::Approvals& approvals) {
  pipe::PendingReply reply;
  for (const auto& p : approvals.pending()) reply.pending.push_back({p.id, p.who, p.since});
  return messages::pipe_reply_line(reply);
}

std::string chat_log_reply() {
  pipe::ChatLogReply reply;
  for (auto& m : session::messages_list())
    reply.messages.push_back({m.at, std::move(m.from), m.mine, std::move(m.text)});
  return messages::pipe_reply_line(reply);
}

// The agents' pause and stop: a change is saved, logged and told to every
// viewer; any other word changes nothing.
void agent_status_set(computer::QuestionBoard& questions, const std::string& op) {
  auto flags = computer::agent_status_op(questions, op);
  if (!flags) return;
  spdlog::info("agents: {} (asked at this computer)", op);
  host_messages_send(messages::server::AgentStatus{{flags->paused, flags->stopped}});
}

std::string agent_reply(computer::QuestionBoard& questions, session::PrivacyState& privacy, const pipe::Agent& r) {
  if (r.op) agent_status_set(questions, *r.op);
  pipe::AgentReply reply;
  const AgentFlags flags = questions.status.flags();
  reply.status = {flags.paused, flags.stopped};
  for (auto& q : computer::agent_questions_list(questions)) {
    reply.asks.push_back({q.id, std::move(q.kind), std::move(q.text), std::move(q.choices)});
  }
  reply.privacy = privacy.active();
  reply.privacy_screen = session::privacy_screen_available();
  return messages::pipe_reply_line(reply);
}

template <class T>
std::string ok_or_error(const Result<T>& r, auto&& reply) {
  if (!r) return error_line(r.message());
  return messages::pipe_reply_line(reply);
}

}  // namespace

std::string ipc_dispatch(const ControlHost& host, const pipe::Request& request) {
  computer::QuestionBoard& questions = *host.questions;
  session::HostViewers& viewers = *host.viewers;
  return std::visit(
      [&host, &questions, &viewers](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, pipe::Viewers>) {
          return viewers_reply(viewers.list);
        } else if constexpr (std::is_same_v<T, pipe::Disconnect>) {
          return disconnect_reply(viewers.list, r);
        } else if constexpr (std::is_same_v<T, pipe::Pending>) {
          return pending_reply(viewers.approvals);
        } else if constexpr (std::is_same_v<T, pipe::Decide>) {
          return messages::pipe_reply_line(pipe::OkReply{viewers.approvals.decide(r.id, r.allow)});
        } else if constexpr (std::is_same_v<T, pipe::Chat>) {
          auto sent = ipc_chat_send(*host.push, viewers, r.text);
          return ok_or_error(sent, pipe::SentReply{sent ? *sent : 0});
        } else if constexpr (std::is_same_v<T, pipe::ChatLog>) {
          return chat_log_reply();
        } else if constexpr (std::is_same_v<T, pipe::Privacy>) {
          return ok_or_error(viewers.privacy.set(r.on), pipe::PrivacyReply{r.on});
        } else if constexpr (std::is_same_v<T, pipe::Agent>) {
          return agent_reply(questions, viewers.privacy, r);
        } else if constexpr (std::is_same_v<T, pipe::AgentAnswer>) {
          computer::agent_answer(questions, r.id, computer::AgentAnswer{r.note, r.ok}, true);
          return messages::pipe_reply_line(pipe::OkReply{true});
        } else {
          static_assert(std::is_same_v<T, pipe::Launcher>);
          return ok_or_error(launcher_request_handle(r.op, host.stop, viewers), pipe::OkReply{true});
        }
      },
      request);
}

std::string ipc_answer_line(const ControlHost& host, std::string_view line) {
  auto request = messages::pipe_request_from_line(line);
  if (!request) return error_line(request.message());
  return ipc_dispatch(host, *request);
}

Result<uint64_t> ipc_chat_send(const push::PushSender& push, const session::HostViewers& viewers,
                               std::string_view text) {
  if (!host_messages_live()) return make_error(std::string(messages::kPipeNotReady));
  std::string chat = messages::pipe_chat_text(text);
  if (chat.empty()) return make_error(std::string(messages::kPipeNothingToSend));
  const std::string name = settings_load().name.value_or("This computer");
  const uint64_t count = viewers.list.size();
  if (count == 0) return make_error(std::string(messages::kPipeNobodyConnected));
  session::messages_push(name, true, chat);
  push::push_chat_notify(push, name, chat);
  host_messages_send(messages::server::Chat{name, 0, std::move(chat)});
  return count;
}

Result<void> launcher_request_handle(std::string_view op, const std::function<void()>& stop,
                                     session::HostViewers& viewers) {
  if (op == "restart") {
    // Without a supervisor the host would end for good while the caller
    // heard it was restarting.
    if (!host_supervised()) return make_error(std::string(messages::kPipeNoLauncher));
    if (test_mode_enabled()) {
      testmode_record("restart", nlohmann::ordered_json("quelt"));
      return {};
    }
    return power_restart_host([&viewers] { viewers.list.disconnect_all(); });
  }
  if (op == "stop") {
    if (agent_signal(config_dir(), kAgentStop)) return {};
    if (host_supervised() || !stop) return make_error(std::string(messages::kPipeNoLauncher));
    // A host started by hand stops as on SIGTERM: its viewers' sessions are
    // closed with the reason, then it ends.
    spdlog::info("stopping: asked to over the control socket");
    stop();
    return {};
  }
  return make_error(messages::pipe_unknown_launcher_request(op));
}

}  // namespace quelt::ipc

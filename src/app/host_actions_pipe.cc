#include "app/host_actions_pipe.h"

#include "base/text.h"
#include "messages/pipe.h"

namespace quelt::app {

namespace pipe = messages::pipe;

namespace {

Result<json::Any> send(pipe::Request request, const ipc::IpcClientOptions& options) {
  return ipc::ipc_request(request, options);
}

// One request and its reply read as the record that answers it.
template <class Reply>
Result<Reply> ask(const pipe::Request& request, const ipc::IpcClientOptions& options) {
  auto reply = ipc::ipc_request(request, options);
  if (!reply) return reply.error();
  return messages::pipe_reply_as<Reply>(*reply, request);
}

}  // namespace

Result<std::string> ipc_send_chat(std::string_view message, const ipc::IpcClientOptions& options) {
  const std::string_view trimmed = text::trim(message);
  if (trimmed.empty()) return make_error("type a message first");
  auto reply = ask<pipe::SentReply>(pipe::Chat{std::string(trimmed)}, options);
  if (!reply) return reply.error();
  return "Sent to " + std::to_string(reply->sent) + " viewer(s).";
}

Result<std::string> ipc_disconnect(std::optional<uint64_t> id, const ipc::IpcClientOptions& options) {
  auto reply = ask<pipe::DisconnectReply>(pipe::Disconnect{id}, options);
  if (!reply) return reply.error();
  if (reply->disconnected == 1) return std::string("Disconnected.");
  if (reply->disconnected >= 2) return "Disconnected " + std::to_string(reply->disconnected) + " viewers.";
  return std::string("Nobody to disconnect.");
}

Result<std::string> ipc_decide_request(uint64_t id, bool allow, const ipc::IpcClientOptions& options) {
  auto reply = ask<pipe::OkReply>(pipe::Decide{id, allow}, options);
  if (!reply) return reply.error();
  if (!reply->ok) return make_error("that request has already gone");
  return std::string(allow ? "Let in." : "Turned away.");
}

Result<std::string> ipc_privacy_screen(bool on, const ipc::IpcClientOptions& options) {
  auto reply = send(pipe::Privacy{on}, options);
  if (!reply) return reply.error();
  return std::string(on ? "This screen is blanked while you're viewed." : "Privacy screen off.");
}

Result<std::string> ipc_agent_control(std::string_view op, const ipc::IpcClientOptions& options) {
  auto reply = send(pipe::Agent{std::string(op)}, options);
  if (!reply) return reply.error();
  if (op == "stop") return std::string("Agent stopped. It can't act until you allow it again.");
  if (op == "resume") return std::string("Agent resumed.");
  if (op == "pause") return std::string("Agent paused. Its next step waits for you.");
  return std::string("Agents may act again.");
}

Result<std::string> ipc_agent_answer(uint64_t id, bool ok, std::string_view note,
                                     const ipc::IpcClientOptions& options) {
  const std::string_view trimmed = text::trim(note);
  std::optional<std::string> sent_note;
  if (!trimmed.empty()) sent_note = std::string(trimmed);
  auto reply = send(pipe::AgentAnswer{id, ok, std::move(sent_note)}, options);
  if (!reply) return reply.error();
  return std::string();
}

}  // namespace quelt::app

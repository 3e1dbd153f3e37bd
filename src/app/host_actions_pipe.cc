#include "app/host_actions_pipe.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "json/nlohmann.h"
#include "messages/pipe.h"

namespace quelt::app {

namespace pipe = messages::pipe;

namespace {

// The reply member, when the reply is an object holding it.
std::optional<nlohmann::ordered_json> member(const json::Any& reply, const char* key) {
  const nlohmann::ordered_json value = json::to_ordered(reply);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  return *it;
}

Result<json::Any> send(pipe::Request request, const ipc::IpcClientOptions& options) {
  return ipc::ipc_request(request, options);
}

}  // namespace

Result<std::string> ipc_send_chat(std::string_view message, const ipc::IpcClientOptions& options) {
  const std::string_view trimmed = text::trim(message);
  if (trimmed.empty()) return make_error("type a message first");
  auto reply = send(pipe::Chat{std::string(trimmed)}, options);
  if (!reply) return reply.error();
  // A host that names no count still took the message.
  auto sent = member(*reply, "sent");
  if (!sent || sent->is_null()) return std::string("Sent.");
  return "Sent to " + sent->dump() + " viewer(s).";
}

Result<std::string> ipc_disconnect(std::optional<uint64_t> id, const ipc::IpcClientOptions& options) {
  auto reply = send(pipe::Disconnect{id}, options);
  if (!reply) return reply.error();
  auto count = member(*reply, "disconnected");
  // Negative counts read as signed integers and so as nobody.
  if (count && count->is_number_unsigned()) {
    const uint64_t n = count->get<uint64_t>();
    if (n == 1) return std::string("Disconnected.");
    if (n >= 2) return "Disconnected " + std::to_string(n) + " viewers.";
  }
  return std::string("Nobody to disconnect.");
}

Result<std::string> ipc_decide_request(uint64_t id, bool allow, const ipc::IpcClientOptions& options) {
  auto reply = send(pipe::Decide{id, allow}, options);
  if (!reply) return reply.error();
  auto ok = member(*reply, "ok");
  if (!ok || !ok->is_boolean() || !ok->get<bool>()) return make_error("that request has already gone");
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

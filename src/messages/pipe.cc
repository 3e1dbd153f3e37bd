#include "messages/pipe.h"

#include "base/text.h"
#include "json/declare.h"
#include "json/nlohmann.h"

namespace quelt::messages {

namespace pipe {

QUELT_JSON_UNIT(Request, Viewers);
QUELT_JSON_VARIANT(Request, Disconnect, QF(id));
QUELT_JSON_UNIT(Request, Pending);
QUELT_JSON_VARIANT(Request, Decide, QF(id), QF(allow));
QUELT_JSON_VARIANT(Request, Chat, QF(text));
QUELT_JSON_UNIT(Request, ChatLog);
QUELT_JSON_VARIANT(Request, Privacy, QF(on));
QUELT_JSON_VARIANT(Request, Agent, QF(op));
QUELT_JSON_VARIANT(Request, AgentAnswer, QF(id), QF(ok), QF(note));
QUELT_JSON_VARIANT(Request, Launcher, QF(op));

QUELT_JSON_FAMILY(Request, "cmd",
    QV("viewers", Viewers), QV("disconnect", Disconnect), QV("pending", Pending), QV("decide", Decide),
    QV("chat", Chat), QV("chatLog", ChatLog), QV("privacy", Privacy), QV("agent", Agent),
    QV("agentAnswer", AgentAnswer), QV("launcher", Launcher));

QUELT_JSON_RECORD(ViewerEntry, QF(id), QF(describe), QF(device));
QUELT_JSON_RECORD(PendingConnect, QF(id), QF(who), QF(since));
QUELT_JSON_RECORD(HostMessage, QF(at), QF(from), QF(mine), QF(text));
QUELT_JSON_RECORD(AgentStatus, QF(paused), QF(stopped));
QUELT_JSON_RECORD(AgentQuestion, QF(id), QF(kind), QF(text), QF(choices));
QUELT_JSON_RECORD(ViewersReply, QF(viewers));
QUELT_JSON_RECORD(DisconnectReply, QF(disconnected));
QUELT_JSON_RECORD(PendingReply, QF(pending));
QUELT_JSON_RECORD(OkReply, QF(ok));
QUELT_JSON_RECORD(SentReply, QF(sent));
QUELT_JSON_RECORD(ChatLogReply, QF(messages));
QUELT_JSON_RECORD(PrivacyReply, QF(privacy));
QUELT_JSON_RECORD(AgentReply, QF(status), QF(asks), QF(privacy));
QUELT_JSON_RECORD(ErrorReply, QF(error));

}  // namespace pipe

std::string pipe_unknown_launcher_request(std::string_view op) {
  return "unknown launcher request " + std::string(op);
}

std::string pipe_chat_text(std::string_view text) {
  std::string_view t = text::trim(text);
  size_t pos = 0;
  for (size_t n = 0; n < 2000 && pos < t.size(); ++n) {
    if (!text::utf8_next(t, pos)) {
      ++pos;  // not UTF-8 (the pipe refuses such lines): count bytes
    }
  }
  return std::string(t.substr(0, pos));
}

std::string pipe_request_line(const pipe::Request& request) {
  std::string out = json::to_json(request);
  out += '\n';
  return out;
}

Result<json::Any> pipe_reply_from_line(std::string_view line) {
  auto value = json::Any::from_text(line);
  if (!value.ok()) return make_error(std::string(kPipeNoReply));
  const std::string& t = value->text();
  if (!t.empty() && t[0] == '{') {
    auto tree = json::to_ordered(*value);
    auto it = tree.find("error");
    if (it != tree.end() && it->is_string()) return make_error(it->get<std::string>());
  }
  return value;
}

bool pipe_line_readable(std::string_view line) { return text::utf8_valid(line); }

Result<pipe::Request> pipe_request_from_line(std::string_view line) {
  auto r = json::from_json<pipe::Request>(line);
  if (!r.ok()) return make_error("bad request: " + r.message());
  return r;
}

std::string pipe_error_line(std::string_view error) {
  return pipe_reply_line(pipe::ErrorReply{std::string(error)});
}

}  // namespace quelt::messages

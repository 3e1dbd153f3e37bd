#include "messages/pipe.h"

#include "base/text.h"
#include "json/declare.h"
#include "json/nlohmann.h"

namespace quelt::messages {

namespace pipe {

QUELT_JSON_UNIT(Request, Viewers);
QUELT_JSON_VARIANT(Request, Disconnect, QUELT_F(id));
QUELT_JSON_UNIT(Request, Pending);
QUELT_JSON_VARIANT(Request, Decide, QUELT_F(id), QUELT_F(allow));
QUELT_JSON_VARIANT(Request, Chat, QUELT_F(text));
QUELT_JSON_UNIT(Request, ChatLog);
QUELT_JSON_VARIANT(Request, Privacy, QUELT_F(on));
QUELT_JSON_VARIANT(Request, Agent, QUELT_F(op));
QUELT_JSON_VARIANT(Request, AgentAnswer, QUELT_F(id), QUELT_F(ok), QUELT_F(note));
QUELT_JSON_VARIANT(Request, Launcher, QUELT_F(op));

QUELT_JSON_FAMILY(Request, "cmd", QUELT_V("viewers", Viewers), QUELT_V("disconnect", Disconnect),
                  QUELT_V("pending", Pending), QUELT_V("decide", Decide), QUELT_V("chat", Chat),
                  QUELT_V("chatLog", ChatLog), QUELT_V("privacy", Privacy), QUELT_V("agent", Agent),
                  QUELT_V("agentAnswer", AgentAnswer), QUELT_V("launcher", Launcher));

QUELT_JSON_RECORD(ViewerEntry, QUELT_F(id), QUELT_F(describe), QUELT_F(device));
QUELT_JSON_RECORD(PendingConnect, QUELT_F(id), QUELT_F(who), QUELT_F(since));
QUELT_JSON_RECORD(HostMessage, QUELT_F(at), QUELT_F(from), QUELT_F(mine), QUELT_F(text));
QUELT_JSON_RECORD(AgentStatus, QUELT_F(paused), QUELT_F(stopped));
QUELT_JSON_RECORD(AgentQuestion, QUELT_F(id), QUELT_F(kind), QUELT_F(text), QUELT_F(choices));
QUELT_JSON_RECORD(ViewersReply, QUELT_F(viewers));
QUELT_JSON_RECORD(DisconnectReply, QUELT_F(disconnected));
QUELT_JSON_RECORD(PendingReply, QUELT_F(pending));
QUELT_JSON_RECORD(OkReply, QUELT_F(ok));
QUELT_JSON_RECORD(SentReply, QUELT_F(sent));
QUELT_JSON_RECORD(ChatLogReply, QUELT_F(messages));
QUELT_JSON_RECORD(PrivacyReply, QUELT_F(privacy));
QUELT_JSON_RECORD(AgentReply, QUELT_F(status), QUELT_F(asks), QUELT_F(privacy), QUELT_F(privacy_screen, omit));
QUELT_JSON_RECORD(ErrorReply, QUELT_F(error));

}  // namespace pipe

std::string pipe_unknown_launcher_request(std::string_view op) { return "unknown launcher request " + std::string(op); }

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

std::string_view pipe_request_cmd(const pipe::Request& request) {
  // The family's variants are listed in the variant's order.
  return pipe::json_family(&request).variants[request.index()].tag;
}

bool pipe_line_readable(std::string_view line) { return text::utf8_valid(line); }

Result<pipe::Request> pipe_request_from_line(std::string_view line) {
  auto r = json::from_json<pipe::Request>(line);
  if (!r.ok()) return make_error("bad request: " + r.message());
  return r;
}

std::string pipe_error_line(std::string_view error) { return pipe_reply_line(pipe::ErrorReply{std::string(error)}); }

}  // namespace quelt::messages

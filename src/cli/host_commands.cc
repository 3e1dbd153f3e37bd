#include "cli/host_commands.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "host/liveness.h"
#include "json/nlohmann.h"

namespace quelt::cli {

namespace pipe = messages::pipe;
using Json = nlohmann::ordered_json;

namespace {

Result<Json> ask(const IpcCall& call, const pipe::Request& request) {
  auto reply = call(request);
  if (!reply) return reply.error();
  return json::to_ordered(*reply);
}

// A member of the reply written as JSON: "null" when the reply has none or
// isn't an object.
std::string member_text(const Json& reply, const char* key) {
  if (!reply.is_object()) return "null";
  auto it = reply.find(key);
  return it == reply.end() ? "null" : it->dump();
}

const Json* array_member(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it != reply.end() && it->is_array() && !it->empty() ? &*it : nullptr;
}

// "{id}  {text}" per element, the text left out when it isn't a string.
std::string id_lines(const Json& list, const char* text_key) {
  std::string out;
  for (const auto& e : list) {
    out += member_text(e, "id") + "  ";
    if (e.is_object()) {
      auto t = e.find(text_key);
      if (t != e.end() && t->is_string()) out += t->get<std::string>();
    }
    out += '\n';
  }
  return out;
}

Result<void> list_command(bool json, const pipe::Request& request, const char* key, const char* text_key,
                          const char* after, const char* empty, const IpcCall& call, const Print& print) {
  auto reply = ask(call, request);
  if (!reply) return reply.error();
  if (json) {
    print(reply->dump() + "\n");
  } else if (const Json* list = array_member(*reply, key)) {
    print(id_lines(*list, text_key) + after);
  } else {
    print(empty);
  }
  return {};
}

}  // namespace

Result<void> viewers_command(bool json, const IpcCall& call, const Print& print) {
  return list_command(json, pipe::Viewers{}, "viewers", "describe", "", "Nobody is connected.\n", call, print);
}

Result<void> requests_command(bool json, const IpcCall& call, const Print& print) {
  return list_command(json, pipe::Pending{}, "pending", "who", "\nquelt allow <id> · quelt deny <id>\n",
                      "Nobody is waiting to connect.\n", call, print);
}

Result<void> kick_command(std::optional<uint64_t> id, const IpcCall& call, const Print& print) {
  auto reply = ask(call, pipe::Disconnect{id});
  if (!reply) return reply.error();
  print("Disconnected " + member_text(*reply, "disconnected") + ".\n");
  return {};
}

Result<void> chat_command(const std::vector<std::string>& words, const IpcCall& call, const Print& print) {
  auto reply = ask(call, pipe::Chat{text::join(words, " ")});
  if (!reply) return reply.error();
  print("Sent to " + member_text(*reply, "sent") + " viewer(s).\n");
  return {};
}

Result<void> privacy_command(const std::string& state, const IpcCall& call, const Print& print) {
  auto reply = ask(call, pipe::Privacy{state == "on"});
  if (!reply) return reply.error();
  print("Privacy mode " + state + " (until everyone disconnects).\n");
  return {};
}

Result<void> connection_decide(std::optional<uint64_t> id, bool allow, const IpcCall& call, const Print& print) {
  if (!id) {
    auto reply = ask(call, pipe::Pending{});
    if (!reply) return reply.error();
    if (const Json* list = array_member(*reply, "pending"); list != nullptr && list->front().is_object()) {
      auto first = list->front().find("id");
      if (first != list->front().end() && first->is_number_unsigned()) id = first->get<uint64_t>();
    }
    if (!id) return make_error("nobody is waiting to connect");
  }
  auto reply = ask(call, pipe::Decide{*id, allow});
  if (!reply) return reply.error();
  auto ok = reply->is_object() ? reply->find("ok") : reply->end();
  if (reply->is_object() && ok != reply->end() && ok->is_boolean() && ok->get<bool>()) {
    print(allow ? "Allowed.\n" : "Denied.\n");
    return {};
  }
  return make_error("no waiting connection " + std::to_string(*id));
}

std::string status_json_text(const std::optional<Status>& fresh) {
  Json out;
  out["running"] = fresh.has_value();
  std::optional<std::vector<std::string>> problems;
  if (fresh) problems = status_problems_text(*fresh);
  out["remote_ready"] = problems && problems->empty();
  out["remote_problems"] = remote_problems_for_json(problems);
  out["status"] = fresh ? Json::parse(json::to_json(*fresh)) : Json();
  return out.dump() + "\n";
}

}  // namespace quelt::cli

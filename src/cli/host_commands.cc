#include "cli/host_commands.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "host/liveness.h"
#include "json/nlohmann.h"

namespace quelt::cli {

namespace pipe = messages::pipe;
using Json = nlohmann::ordered_json;

namespace {

// One request and its reply read as the record that answers it.
template <class Reply>
Result<Reply> ask(const IpcCall& call, const pipe::Request& request, std::string* text = nullptr) {
  auto reply = call(request);
  if (!reply) return reply.error();
  auto read = messages::pipe_reply_as<Reply>(*reply, request);
  if (read && text) *text = json::to_ordered(*reply).dump();
  return read;
}

// "{id}  {text}" per entry.
template <class Entry>
std::string id_lines(const std::vector<Entry>& list, std::string Entry::*text) {
  std::string out;
  for (const auto& e : list) out += std::to_string(e.id) + "  " + e.*text + "\n";
  return out;
}

}  // namespace

Result<void> viewers_command(bool json, const IpcCall& call, const Print& print) {
  std::string text;
  auto reply = ask<pipe::ViewersReply>(call, pipe::Viewers{}, &text);
  if (!reply) return reply.error();
  if (json) {
    // The reply as the host wrote it, members this version doesn't know included.
    print(text + "\n");
  } else if (!reply->viewers.empty()) {
    print(id_lines(reply->viewers, &pipe::ViewerEntry::describe));
  } else {
    print("Nobody is connected.\n");
  }
  return {};
}

Result<void> requests_command(bool json, const IpcCall& call, const Print& print) {
  std::string text;
  auto reply = ask<pipe::PendingReply>(call, pipe::Pending{}, &text);
  if (!reply) return reply.error();
  if (json) {
    print(text + "\n");
  } else if (!reply->pending.empty()) {
    print(id_lines(reply->pending, &pipe::PendingConnect::who) + "\nquelt allow <id> · quelt deny <id>\n");
  } else {
    print("Nobody is waiting to connect.\n");
  }
  return {};
}

Result<void> kick_command(std::optional<uint64_t> id, const IpcCall& call, const Print& print) {
  auto reply = ask<pipe::DisconnectReply>(call, pipe::Disconnect{id});
  if (!reply) return reply.error();
  print("Disconnected " + std::to_string(reply->disconnected) + ".\n");
  return {};
}

Result<void> chat_command(const std::vector<std::string>& words, const IpcCall& call, const Print& print) {
  auto reply = ask<pipe::SentReply>(call, pipe::Chat{text::join(words, " ")});
  if (!reply) return reply.error();
  print("Sent to " + std::to_string(reply->sent) + " viewer(s).\n");
  return {};
}

Result<void> privacy_command(const std::string& state, const IpcCall& call, const Print& print) {
  // Only whether the host took it counts; what the reply holds isn't read.
  auto reply = call(pipe::Privacy{state == "on"});
  if (!reply) return reply.error();
  print("Privacy mode " + state + " (until everyone disconnects).\n");
  return {};
}

Result<void> connection_decide(std::optional<uint64_t> id, bool allow, const IpcCall& call, const Print& print) {
  if (!id) {
    auto reply = ask<pipe::PendingReply>(call, pipe::Pending{});
    if (!reply) return reply.error();
    if (reply->pending.empty()) return make_error("nobody is waiting to connect");
    id = reply->pending.front().id;
  }
  auto reply = ask<pipe::OkReply>(call, pipe::Decide{*id, allow});
  if (!reply) return reply.error();
  if (!reply->ok) return make_error("no waiting connection " + std::to_string(*id));
  print(allow ? "Allowed.\n" : "Denied.\n");
  return {};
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

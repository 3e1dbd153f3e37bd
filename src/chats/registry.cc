#include "chats/registry.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "chats/claude_cli.h"
#include "chats/home_path.h"
#include "chats/providers.h"
#include "chats/run.h"
#include "json/nlohmann.h"

namespace quelt::chats {

ChatRegistry::ChatRegistry()
    : providers(std::make_unique<ProviderCache>()),
      events(Broadcast<messages::ServerChat>::make(kBroadcastKeep)),
      probe_limit(kProbeLimit) {}

ChatRegistry::~ChatRegistry() = default;

void ChatRegistry::set_push(ChatPush push) {
  std::lock_guard lock(push_mu_);
  push_ = std::move(push);
}

void ChatRegistry::push(const std::string& title, const std::string& body, const std::string& tag) const {
  ChatPush push;
  {
    std::lock_guard lock(push_mu_);
    push = push_;
  }
  if (push) push(title, body, tag);
}

void chat_record(ChatRegistry& reg, Chat& chat, Json event) {
  event["n"] = chat.next_seq++;
  chat.updated = unix_time_ms();
  chat.history.push_back(event);
  while (chat.history.size() > kHistoryKeep) chat.history.pop_front();
  reg.events.send(messages::server_chat::Event{chat.id, json::from_ordered(event)});
}

std::string chat_state_word(const Chat& chat) {
  if (!chat.pending_questions.empty()) return "asking";
  if (chat.busy) return "working";
  if (!chat.run) return "ended";
  return "idle";
}

messages::ChatSummary chat_list_entry_clone(const Chat& chat) {
  messages::ChatSummary s;
  s.id = chat.id;
  s.provider = "claude";
  s.title = chat.title;
  s.cwd = path_display_home(chat.cwd.string());
  s.model = chat.model;
  s.mode = chat.mode;
  s.state = chat_state_word(chat);
  s.updated = chat.updated;
  return s;
}

messages::ServerChat chat_list(ChatRegistry& reg) {
  messages::server_chat::List list;
  {
    std::lock_guard lock(reg.mu);
    for (const auto& [id, chat] : reg.chats) list.chats.push_back(chat_list_entry_clone(chat));
  }
  std::stable_sort(list.chats.begin(), list.chats.end(),
                   [](const auto& a, const auto& b) { return a.updated > b.updated; });
  return list;
}

void chat_broadcast(ChatRegistry& reg, messages::ServerChat value) { reg.events.send(std::move(value)); }

std::string chat_control_id(std::string_view prefix) {
  static std::atomic<uint64_t> counter{0};
  return std::string(prefix) + std::to_string(unix_time_ms()) + "-" + std::to_string(++counter);
}

}  // namespace quelt::chats

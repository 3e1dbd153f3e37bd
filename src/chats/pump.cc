#include "chats/pump.h"

#include "chats/claude_protocol.h"
#include "chats/home_path.h"
#include "chats/providers.h"
#include "chats/run.h"
#include "json/nlohmann.h"

namespace quelt::chats {

namespace ev = claude_event;

namespace {

constexpr const char* kToolsDown =
    "Quelt\u2019s tools didn\u2019t start, so Claude can\u2019t see or use this computer\u2019s screen in this chat.";

// Applies the events of one line to its chat; the registry lock is held.
struct Apply {
  ChatRegistry& reg;
  Chat& chat;
  bool list_changed = false;

  void queue(std::string line) {
    if (chat.run) chat_run_queue(*chat.run, std::move(line));
  }

  void operator()(ev::Item& e) { chat_record(reg, chat, std::move(e.item)); }

  void operator()(ev::Delta& e) {
    chat_broadcast(reg, messages::server_chat::Event{
                            chat.id, json::from_ordered(Json{{"kind", "delta"}, {"text", std::move(e.text)}})});
  }

  void operator()(ev::Ask& e) {
    chat.pending_questions[e.request] = std::move(e.input);
    chat_record(reg, chat, std::move(e.item));
    reg.push("Claude is asking", chat.title, "chat-ask-" + std::to_string(chat.id));
    list_changed = true;
  }

  void operator()(ev::Cancel& e) {
    if (chat.pending_questions.erase(e.request) == 0) return;
    chat_record(reg, chat, Json{{"kind", "answered"}, {"request", e.request}, {"cancelled", true}});
    list_changed = true;
  }

  void operator()(ev::Init& e) {
    const bool resumed = chat.session.has_value();
    chat.session = e.session.empty() ? std::nullopt : std::optional<std::string>(e.session);
    const bool tools_up = e.mcp_status == "connected" || e.mcp_status == "pending";
    if (!resumed) {
      chat_record(reg, chat,
                  Json{{"kind", "init"},
                       {"model", json_string_or_null(e.model)},
                       {"cwd", path_display_home(chat.cwd.string())},
                       {"mode", chat.mode},
                       {"quelt", tools_up ? "on" : "off"}});
    } else if (!tools_up) {
      chat_record(reg, chat, Json{{"kind", "error"}, {"text", kToolsDown}});
    }
    if (!chat.model) {
      chat.model = e.model;
      list_changed = true;
    }
  }

  void operator()(ev::Result& e) {
    chat.busy = false;
    chat.pending_questions.clear();
    chat.pending_controls.clear();
    const auto started = std::exchange(chat.turn_started, std::nullopt);
    if (started && Monotonic::now() - *started >= kTurnNotifyAfter) {
      const bool ok = e.item.contains("ok") && e.item["ok"] == true;
      reg.push(ok ? "Claude finished" : "Claude stopped", chat.title, "chat-done-" + std::to_string(chat.id));
    }
    queue(chat_claude_get_usage_request(chat_control_id("quelt-usage-")));
    chat_record(reg, chat, std::move(e.item));
    list_changed = true;
  }

  void operator()(ev::Unsupported& e) { queue(chat_claude_unsupported_response(e.request)); }

  void operator()(ev::Usage& e) {
    auto limits = chat_limits_collect(e.usage);
    if (limits.empty()) return;
    if (auto guard = reg.providers->lock.try_lock()) {
      if (auto& cached = reg.providers->cached) {
        for (auto& p : cached->list) {
          if (p.id == "claude") p.limits = limits;
        }
      }
    }
    chat_broadcast(reg, messages::server_chat::Limits{std::move(limits)});
  }

  void operator()(ev::SetFailed& e) {
    auto it = chat.pending_controls.find(e.request);
    if (it != chat.pending_controls.end()) {
      const PendingControl undo = std::move(it->second);
      chat.pending_controls.erase(it);
      if (undo.mode) {
        chat.mode = *undo.mode;
        chat_record(reg, chat, Json{{"kind", "config"}, {"mode", chat.mode}});
      }
      if (undo.model) {
        chat_record(reg, chat, Json{{"kind", "config"}, {"model", undo.model->value_or("default")}});
        chat.model = *undo.model;
      }
    }
    chat_record(reg, chat, Json{{"kind", "error"}, {"text", "Couldn\u2019t change it: " + e.message}});
    list_changed = true;
  }
};

}  // namespace

void chat_notify(ChatRegistry& reg, uint64_t id, uint64_t run, std::string_view line) {
  auto events = chat_claude_event(line);
  if (events.empty()) return;
  bool list_changed = false;
  {
    std::lock_guard lock(reg.mu);
    auto it = reg.chats.find(id);
    if (it == reg.chats.end() || !it->second.run || it->second.run->number != run) return;
    Apply apply{reg, it->second};
    for (auto& e : events) std::visit(apply, e);
    list_changed = apply.list_changed;
  }
  if (list_changed) chat_broadcast(reg, chat_list(reg));
}

}  // namespace quelt::chats

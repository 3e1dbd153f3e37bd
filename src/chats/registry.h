// One host's chat registry: every chat of the running host with its
// recorded events, listed and fanned out to the owner sessions that show the
// chat panel. Chats live in memory only and outlive the session that started
// them. The registry lock guards short, non-waiting work only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "chats/claude_output.h"
#include "messages/chats.h"

namespace quelt::chats {

inline constexpr size_t kHistoryKeep = 1500;
inline constexpr size_t kBroadcastKeep = 2048;
inline constexpr const char* kChatGone = "That chat is gone.";

using Monotonic = std::chrono::steady_clock;

struct ChatRun;        // run.h: the running child of a chat
struct ProviderCache;  // providers.h

// A configuration change sent to the agent, with what to restore when the
// agent refuses it.
struct PendingControl {
  std::optional<std::string> mode;  // the mode before a mode switch
  // Present when the model was part of the change: the model before (none:
  // the agent's default).
  std::optional<std::optional<std::string>> model;
};

struct Chat {
  uint64_t id = 0;
  std::string title;
  std::filesystem::path cwd;
  std::string mode;
  std::deque<Json> history;  // the newest 1500, each with "kind" and "n"
  std::optional<std::string> model;
  std::optional<std::string> session;  // the agent's, for --resume
  std::optional<Monotonic::time_point> turn_started;
  std::map<std::string, Json> pending_questions;  // request id to the tool's input
  std::map<std::string, PendingControl> pending_controls;
  uint64_t next_seq = 1;
  std::shared_ptr<ChatRun> run;  // while a child runs
  uint64_t updated = 0;          // unix milliseconds of the last event
  bool busy = false;             // a turn runs
};

using ChatPush = std::function<void(const std::string& title, const std::string& body, const std::string& tag)>;

class ChatRegistry {
 public:
  ChatRegistry();
  ~ChatRegistry();
  ChatRegistry(const ChatRegistry&) = delete;
  ChatRegistry& operator=(const ChatRegistry&) = delete;

  std::mutex mu;                     // the registry lock
  std::map<uint64_t, Chat> chats;    // by ascending id
  std::atomic<uint64_t> next_id{1};  // never reused
  std::atomic<uint64_t> next_run{1};
  std::unique_ptr<ProviderCache> providers;

  // Sending never waits; nothing is kept without subscribers.
  Broadcast<messages::ServerChat>::Sender events;
  Broadcast<messages::ServerChat>::Receiver subscribe() const { return events.subscribe(); }

  // The owner's device notifications; set once by the host's side.
  void set_push(ChatPush push);
  void push(const std::string& title, const std::string& body, const std::string& tag) const;

  // How long a provider probe may take; tests shorten it.
  std::chrono::milliseconds probe_limit;

 private:
  mutable std::mutex push_mu_;
  ChatPush push_;
};

// Records one event (adding its "n") and broadcasts it; the caller holds the lock.
void chat_record(ChatRegistry& reg, Chat& chat, Json event);
// The list of all chats, newest "updated" first; takes the lock itself.
messages::ServerChat chat_list(ChatRegistry& reg);
messages::ChatSummary chat_list_entry_clone(const Chat& chat);
// "asking", "working", "ended" or "idle".
std::string chat_state_word(const Chat& chat);
void chat_broadcast(ChatRegistry& reg, messages::ServerChat value);

// A request id unique in this process: the prefix, the milliseconds and a counter.
std::string chat_control_id(std::string_view prefix);

// Queues one line for the run's child; false when its input has closed.
bool chat_run_queue(ChatRun& run, std::string line);

}  // namespace quelt::chats

// Agent-chat requests and events, carried inside `chats` messages and tagged
// by `op` beside the message's own `t`, with the records they hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.h"

namespace quelt::messages {

// One model that a chat can use.
struct ChatModelOption {
  std::string value;  // what `start` and `configure` give as `model`
  std::string name;
  std::optional<std::string> description;
  bool operator==(const ChatModelOption&) const = default;
};
QUELT_JSON_DECLARE(ChatModelOption);

// One usage limit of the tool's account.
struct ChatLimit {
  std::string name;  // "5-hour", "Weekly", "Weekly Opus", "Weekly Sonnet"
  double used = 0;   // the tool's utilization figure
  std::optional<std::string> resets;
  bool operator==(const ChatLimit&) const = default;
};
QUELT_JSON_DECLARE(ChatLimit);

// One coding-agent tool and its state.
struct ChatProvider {
  std::string id;
  std::string name;
  bool installed = false;
  std::optional<std::string> version;
  bool signed_in = false;
  std::optional<std::string> account;
  std::optional<std::string> plan;
  std::optional<std::string> error;  // why the tool cannot be used now
  std::vector<ChatModelOption> models;
  std::vector<ChatLimit> limits;
  bool operator==(const ChatProvider&) const = default;
};
QUELT_JSON_DECLARE(ChatProvider);

// One chat in a `list`.
struct ChatSummary {
  uint64_t id = 0;
  std::string provider;
  std::string title;
  std::string cwd;  // the profile folder written `~`
  std::optional<std::string> model;
  std::string mode;
  std::string state;     // "asking", "working", "idle" or "ended"
  uint64_t updated = 0;  // milliseconds since 1970
  bool operator==(const ChatSummary&) const = default;
};
QUELT_JSON_DECLARE(ChatSummary);

// Viewer to host.
namespace client_chat {

struct Providers {
  bool refresh = false;  // look at the tool again instead of answering from the last look
  bool operator==(const Providers&) const = default;
};

struct List {
  bool operator==(const List&) const = default;
};

struct Start {
  std::string provider;
  std::string cwd;  // empty: the profile folder
  std::optional<std::string> model;
  std::optional<std::string> mode;
  std::string text;
  std::optional<uint32_t> req;  // given back in `started`
  bool operator==(const Start&) const = default;
};

struct Send {
  uint64_t id = 0;
  std::string text;
  bool operator==(const Send&) const = default;
};

struct Interrupt {
  uint64_t id = 0;
  bool operator==(const Interrupt&) const = default;
};

struct Answer {
  uint64_t id = 0;
  std::string request;
  bool allow = false;
  std::optional<json::Any> answers;
  std::optional<std::string> note;  // with `allow` false: passed to the agent
  bool operator==(const Answer&) const = default;
};

struct History {
  uint64_t id = 0;
  bool operator==(const History&) const = default;
};

struct Close {
  uint64_t id = 0;
  bool operator==(const Close&) const = default;
};

struct Configure {
  uint64_t id = 0;
  std::optional<std::string> mode;
  std::optional<std::string> model;
  bool operator==(const Configure&) const = default;
};

QUELT_JSON_DECLARE(Providers);
QUELT_JSON_DECLARE(List);
QUELT_JSON_DECLARE(Start);
QUELT_JSON_DECLARE(Send);
QUELT_JSON_DECLARE(Interrupt);
QUELT_JSON_DECLARE(Answer);
QUELT_JSON_DECLARE(History);
QUELT_JSON_DECLARE(Close);
QUELT_JSON_DECLARE(Configure);

}  // namespace client_chat

// Host to viewer.
namespace server_chat {

struct Providers {
  std::vector<ChatProvider> providers;
  bool operator==(const Providers&) const = default;
};

struct List {
  std::vector<ChatSummary> chats;  // most recently updated first
  bool operator==(const List&) const = default;
};

struct Started {
  uint64_t id = 0;
  std::optional<uint32_t> req;
  bool operator==(const Started&) const = default;
};

struct Event {
  uint64_t id = 0;
  json::Any event;
  bool operator==(const Event&) const = default;
};

struct History {
  uint64_t id = 0;
  std::vector<json::Any> events;
  bool operator==(const History&) const = default;
};

// The viewer fell behind and missed chat messages.
struct Resync {
  bool operator==(const Resync&) const = default;
};

struct Limits {
  std::vector<ChatLimit> limits;
  bool operator==(const Limits&) const = default;
};

QUELT_JSON_DECLARE(Providers);
QUELT_JSON_DECLARE(List);
QUELT_JSON_DECLARE(Started);
QUELT_JSON_DECLARE(Event);
QUELT_JSON_DECLARE(History);
QUELT_JSON_DECLARE(Resync);
QUELT_JSON_DECLARE(Limits);

}  // namespace server_chat

// `op` may also give the variant's place (0 to 8).
using ClientChat = std::variant<client_chat::Providers, client_chat::List, client_chat::Start, client_chat::Send,
                                client_chat::Interrupt, client_chat::Answer, client_chat::History, client_chat::Close,
                                client_chat::Configure>;
using ServerChat = std::variant<server_chat::Providers, server_chat::List, server_chat::Started, server_chat::Event,
                                server_chat::History, server_chat::Resync, server_chat::Limits>;

namespace client_chat {
QUELT_JSON_DECLARE_FAMILY(ClientChat);
}
namespace server_chat {
QUELT_JSON_DECLARE_FAMILY(ServerChat);
}

}  // namespace quelt::messages

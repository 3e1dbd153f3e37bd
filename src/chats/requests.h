// What a viewer session asks of the agent chats: one `ClientChat` request
// handled against the registry, replies to the requester through its
// outbox, list changes broadcast to every subscribed session.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>

#include "base/result.h"
#include "chats/registry.h"
#include "messages/chats.h"

namespace quelt::chats {

// One viewer session's outgoing queue.
struct ChatOutbox {
  // False once the session has ended; the value is then dropped.
  std::function<bool(messages::ServerChat)> send;
  std::function<bool()> closed;
};

// Subscribes the session to the broadcasts, puts the chat list on its
// outbox first, and forwards every broadcast until the session ends.
void chat_subscribe(ChatRegistry& reg, boost::asio::any_io_executor ex, ChatOutbox outbox);

// Handles one request; the error's text goes to the requester.
boost::asio::awaitable<Result<void>> chat_session_run(ChatRegistry& reg, messages::ClientChat request,
                                                      ChatOutbox outbox);

// The ids of pending questions whose tool input has no "questions".
std::vector<std::string> chat_questions_to_auto_allow(const Chat& chat);

}  // namespace quelt::chats

// The event pump: one output line of a chat's child applied to the chat.
#pragma once

#include <cstdint>
#include <string_view>

#include "chats/registry.h"

namespace quelt::chats {

inline constexpr auto kTurnNotifyAfter = std::chrono::seconds(30);

void chat_notify(ChatRegistry& reg, uint64_t id, uint64_t run, std::string_view line);

}  // namespace quelt::chats

// The chat column beside the remote screen: its lines as drawn (the sender
// label, the text, whether it is this viewer's own and so at the right),
// or the note that stands in for an empty chat.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/remote/remote_view.h"

namespace quelt::app::remote {

inline constexpr std::string_view kChatEmptyNote =
    "Messages go to everyone viewing this computer, and to the person at it.";

struct ChatRow {
  std::string label;  // "You" for own lines, else who sent it
  std::string text;
  bool mine = false;  // aligned to the right, in the primary colour's tint
  bool operator==(const ChatRow&) const = default;
};

std::vector<ChatRow> chat_rows(const std::vector<ChatLine>& log);

}  // namespace quelt::app::remote

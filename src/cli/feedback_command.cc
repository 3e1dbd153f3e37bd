// `quelt feedback`: the words given, sent as one message.
#include "base/text.h"
#include "cli/status_commands.h"

namespace quelt::cli {

Result<void> feedback_command(const std::vector<std::string>& words, const Print& print, std::string_view endpoint) {
  std::string message = text::join(words, " ");
  if (text::trim(message).empty()) {
    return make_error("usage: quelt feedback \"what happened or what you'd like\"");
  }
  if (auto sent = feedback_send(message, "cli", endpoint); !sent) return sent;
  print("Thanks! Feedback sent.\n");
  return {};
}

}  // namespace quelt::cli

#include "app/remote/chat_column.h"

namespace quelt::app::remote {

std::vector<ChatRow> chat_rows(const std::vector<ChatLine>& log) {
  std::vector<ChatRow> rows;
  rows.reserve(log.size());
  for (const ChatLine& line : log) rows.push_back(ChatRow{line.mine ? "You" : line.from, line.text, line.mine});
  return rows;
}

}  // namespace quelt::app::remote

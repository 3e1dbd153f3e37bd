#include "state/connection_entry.h"

namespace quelt {

std::string connection_entry_line(const ConnectionEntry& entry) { return json::to_json(entry); }

std::optional<ConnectionEntry> connection_entry_parse(std::string_view line) {
  auto r = json::from_json<ConnectionEntry>(line);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace quelt

// One line of the connection log: the shared `Entry` record, read and written
// through its declared table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messages/connection_entry.h"

namespace quelt {

using ConnectionEntry = messages::Entry;

// The compact one-line form, without a line feed; `detail` left out when empty.
std::string connection_entry_line(const ConnectionEntry& entry);

// One line holding exactly one entry; nothing for a line that isn't one.
std::optional<ConnectionEntry> connection_entry_parse(std::string_view line);

}  // namespace quelt

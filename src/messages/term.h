// Terminal requests and events carried inside `term` messages. The terminal
// family declares them as families tagged by `op`; until then each reads
// as a record without fields.
#pragma once

#include "json/record.h"

namespace quelt::messages {

struct ClientTerm {
  bool operator==(const ClientTerm&) const = default;
};
QUELT_JSON_DECLARE(ClientTerm);

struct ServerTerm {
  bool operator==(const ServerTerm&) const = default;
};
QUELT_JSON_DECLARE(ServerTerm);

}  // namespace quelt::messages

// Chat requests and events carried inside `chats` messages. The chat
// family declares them as families tagged by `op`; until then each reads
// as a record without fields.
#pragma once

#include "json/record.h"

namespace quelt::messages {

struct ClientChat {
  bool operator==(const ClientChat&) const = default;
};
QUELT_JSON_DECLARE(ClientChat);

struct ServerChat {
  bool operator==(const ServerChat&) const = default;
};
QUELT_JSON_DECLARE(ServerChat);

}  // namespace quelt::messages

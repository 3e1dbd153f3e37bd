#include "messages/chats.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(ClientChat);
QUELT_JSON_RECORD(ServerChat);

}  // namespace quelt::messages

#include "messages/term.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(ClientTerm);
QUELT_JSON_RECORD(ServerTerm);

}  // namespace quelt::messages

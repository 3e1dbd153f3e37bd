#include "messages/connection_entry.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(Entry, QF(start), QF(secs, defaulted), QF(device), QF(how),
                  QF(remote, defaulted), QF(peer), QF(detail, omit | defaulted));

}  // namespace quelt::messages

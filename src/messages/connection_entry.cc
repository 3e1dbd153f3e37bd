#include "messages/connection_entry.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(Entry, QUELT_F(start), QUELT_F(secs, defaulted), QUELT_F(device), QUELT_F(how),
                  QUELT_F(remote, defaulted), QUELT_F(peer), QUELT_F(detail, omit | defaulted));

}  // namespace quelt::messages

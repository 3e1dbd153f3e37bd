#include "messages/stream_header.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(Header, QF(text, defaulted), QF(html), QF(mime, defaulted), QF(size),
                  QF(paste, defaulted), QF(id, omit));

QUELT_JSON_RECORD(FileHeader, QF(name), QF(size), QF(dir, omit), QF(streamed, omit | defaulted));

}  // namespace quelt::messages

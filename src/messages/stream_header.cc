#include "messages/stream_header.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(Header, QUELT_F(text, defaulted), QUELT_F(html), QUELT_F(mime, defaulted), QUELT_F(size),
                  QUELT_F(paste, defaulted), QUELT_F(id, omit));

QUELT_JSON_RECORD(FileHeader, QUELT_F(name), QUELT_F(size), QUELT_F(dir, omit), QUELT_F(streamed, omit | defaulted));

}  // namespace quelt::messages

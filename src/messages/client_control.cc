#include "messages/client_control.h"

#include "json/declare.h"

namespace quelt::messages::client {

QUELT_JSON_VARIANT(ClientMsg, LocalCursor);
QUELT_JSON_VARIANT(ClientMsg, Chat);
QUELT_JSON_VARIANT(ClientMsg, Restart);
QUELT_JSON_VARIANT(ClientMsg, Wake);
QUELT_JSON_VARIANT(ClientMsg, Privacy);
QUELT_JSON_VARIANT(ClientMsg, Agent);
QUELT_JSON_VARIANT(ClientMsg, AgentAnswer);
QUELT_JSON_VARIANT(ClientMsg, SelectWindow);
QUELT_JSON_VARIANT(ClientMsg, Annotate);
QUELT_JSON_VARIANT(ClientMsg, Mic);
QUELT_JSON_VARIANT(ClientMsg, Media);
QUELT_JSON_VARIANT(ClientMsg, Record);
QUELT_JSON_VARIANT(ClientMsg, Sharp);
QUELT_JSON_VARIANT(ClientMsg, SelectDisplay);
QUELT_JSON_VARIANT(ClientMsg, Clipboard);
QUELT_JSON_VARIANT(ClientMsg, ClipboardImage);
QUELT_JSON_VARIANT(ClientMsg, Audio);
QUELT_JSON_VARIANT(ClientMsg, Video);

}  // namespace quelt::messages::client

#include "messages/server_feature.h"

#include "json/declare.h"

namespace quelt::messages::server {

QUELT_JSON_UNIT(ServerMsg, MicReady);
QUELT_JSON_VARIANT(ServerMsg, Files);
QUELT_JSON_VARIANT(ServerMsg, FilesThumb);
QUELT_JSON_VARIANT(ServerMsg, NowPlaying);
QUELT_JSON_VARIANT(ServerMsg, Push);
QUELT_JSON_VARIANT(ServerMsg, Chat);
QUELT_JSON_VARIANT(ServerMsg, Windows);
QUELT_JSON_VARIANT(ServerMsg, Thumbs);
QUELT_JSON_VARIANT(ServerMsg, AgentStatus);
QUELT_JSON_VARIANT(ServerMsg, AgentAction);
QUELT_JSON_VARIANT(ServerMsg, AgentAsk);
QUELT_JSON_VARIANT(ServerMsg, AgentAnswered);
QUELT_JSON_VARIANT(ServerMsg, Annotate);
QUELT_JSON_VARIANT(ServerMsg, AnnotateClear);
QUELT_JSON_VARIANT(ServerMsg, Recording);
QUELT_JSON_VARIANT(ServerMsg, Privacy);
QUELT_JSON_VARIANT(ServerMsg, TextFocus);
QUELT_JSON_VARIANT(ServerMsg, UpdateAvailable);
QUELT_JSON_VARIANT(ServerMsg, Clipboard);
QUELT_JSON_VARIANT(ServerMsg, FileSaved);

}  // namespace quelt::messages::server

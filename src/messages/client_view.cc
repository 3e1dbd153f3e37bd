#include "messages/client_view.h"

#include "json/declare.h"

namespace quelt::messages::client {

QUELT_JSON_VARIANT(ClientMsg, Log);
QUELT_JSON_VARIANT(ClientMsg, Viewport, QF(streams));
QUELT_JSON_VARIANT(ClientMsg, Refresh);
QUELT_JSON_VARIANT(ClientMsg, Fit);
QUELT_JSON_VARIANT(ClientMsg, Extend);
QUELT_JSON_VARIANT(ClientMsg, App);
QUELT_JSON_VARIANT(ClientMsg, PushSubscribe);
QUELT_JSON_VARIANT(ClientMsg, PushUnsubscribe);
QUELT_JSON_VARIANT(ClientMsg, PushSeen);
QUELT_JSON_VARIANT(ClientMsg, FilesList);
QUELT_JSON_VARIANT(ClientMsg, FilesFetch);
QUELT_JSON_VARIANT(ClientMsg, FilesMkdir);
QUELT_JSON_VARIANT(ClientMsg, FilesRename);
QUELT_JSON_VARIANT(ClientMsg, FilesTrash);
QUELT_JSON_VARIANT(ClientMsg, FilesThumb);
QUELT_JSON_VARIANT(ClientMsg, WatchTextFocus);

}  // namespace quelt::messages::client

#include "messages/client_view.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(Kinds, QUELT_F(chat, defaulted), QUELT_F(asks, defaulted), QUELT_F(activity, defaulted));
QUELT_JSON_RECORD(NewSubscription, QUELT_F(endpoint), QUELT_F(p256dh), QUELT_F(auth), QUELT_F(url, defaulted),
                  QUELT_F(kinds, defaulted));

namespace client {

// `size` of fit and extend is optional but must stand in the array form;
// `hidden`, `req` and `hidpi` may be left off its end.
QUELT_JSON_VARIANT(ClientMsg, Log, QUELT_F(lines));
QUELT_JSON_VARIANT(ClientMsg, Viewport, QUELT_F(streams));
QUELT_JSON_VARIANT(ClientMsg, Refresh, QUELT_F(hz));
QUELT_JSON_VARIANT(ClientMsg, Fit, QUELT_F(size));
QUELT_JSON_VARIANT(ClientMsg, Extend, QUELT_F(size), QUELT_F(hidpi, defaulted));
QUELT_JSON_VARIANT(ClientMsg, App, QUELT_F(size));
QUELT_JSON_VARIANT(ClientMsg, PushSubscribe, QUELT_F(subscription));
QUELT_JSON_VARIANT(ClientMsg, PushUnsubscribe, QUELT_F(endpoint));
QUELT_JSON_VARIANT(ClientMsg, PushSeen, QUELT_F(endpoint));
QUELT_JSON_VARIANT(ClientMsg, FilesList, QUELT_F(path), QUELT_F(hidden, defaulted), QUELT_F(req, defaulted));
QUELT_JSON_VARIANT(ClientMsg, FilesFetch, QUELT_F(path));
QUELT_JSON_VARIANT(ClientMsg, FilesMkdir, QUELT_F(path), QUELT_F(name));
QUELT_JSON_VARIANT(ClientMsg, FilesRename, QUELT_F(path), QUELT_F(name));
QUELT_JSON_VARIANT(ClientMsg, FilesTrash, QUELT_F(path));
QUELT_JSON_VARIANT(ClientMsg, FilesThumb, QUELT_F(path));
QUELT_JSON_VARIANT(ClientMsg, WatchTextFocus, QUELT_F(on));

}  // namespace client
}  // namespace quelt::messages

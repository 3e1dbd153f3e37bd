#include "messages/client_view.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(Kinds, QF(chat, defaulted), QF(asks, defaulted), QF(activity, defaulted));
QUELT_JSON_RECORD(NewSubscription, QF(endpoint), QF(p256dh), QF(auth), QF(url, defaulted),
                  QF(kinds, defaulted));

namespace client {

// `size` of fit and extend is optional but must stand in the array form;
// `hidden`, `req` and `hidpi` may be left off its end.
QUELT_JSON_VARIANT(ClientMsg, Log, QF(lines));
QUELT_JSON_VARIANT(ClientMsg, Viewport, QF(streams));
QUELT_JSON_VARIANT(ClientMsg, Refresh, QF(hz));
QUELT_JSON_VARIANT(ClientMsg, Fit, QF(size));
QUELT_JSON_VARIANT(ClientMsg, Extend, QF(size), QF(hidpi, defaulted));
QUELT_JSON_VARIANT(ClientMsg, App, QF(size));
QUELT_JSON_VARIANT(ClientMsg, PushSubscribe, QF(subscription));
QUELT_JSON_VARIANT(ClientMsg, PushUnsubscribe, QF(endpoint));
QUELT_JSON_VARIANT(ClientMsg, PushSeen, QF(endpoint));
QUELT_JSON_VARIANT(ClientMsg, FilesList, QF(path), QF(hidden, defaulted), QF(req, defaulted));
QUELT_JSON_VARIANT(ClientMsg, FilesFetch, QF(path));
QUELT_JSON_VARIANT(ClientMsg, FilesMkdir, QF(path), QF(name));
QUELT_JSON_VARIANT(ClientMsg, FilesRename, QF(path), QF(name));
QUELT_JSON_VARIANT(ClientMsg, FilesTrash, QF(path));
QUELT_JSON_VARIANT(ClientMsg, FilesThumb, QF(path));
QUELT_JSON_VARIANT(ClientMsg, WatchTextFocus, QF(on));

}  // namespace client
}  // namespace quelt::messages

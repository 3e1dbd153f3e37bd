// The handlers of chat, clipboard, client log, notifications and the other
// host-control messages (the owner's rows are in handlers_owner.h). Where the subsystem behind one is not built yet,
// its handler answers as the request's own failure would be told; each is replaced by the real handler when that
// subsystem arrives.
#pragma once

#include "messages/client_msg.h"
#include "session/viewer_state.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

void on_chat(ViewerState& st, const messages::client::Chat& m);
void on_annotate(ViewerState& st, const messages::client::Annotate& m);
void on_annotate_clear(ViewerState& st);
void on_log(ViewerState& st, const messages::client::Log& m);
wt::Task<void> on_push_subscribe(ViewerState& st, const messages::client::PushSubscribe& m);
wt::Task<void> on_push_unsubscribe(ViewerState& st, const messages::client::PushUnsubscribe& m);
void on_push_seen(ViewerState& st, const messages::client::PushSeen& m);
void on_watch_text_focus(ViewerState& st, const messages::client::WatchTextFocus& m);

void on_sas(ViewerState& st);
void on_mic(ViewerState& st, const messages::client::Mic& m);
void on_mic_install(ViewerState& st);
void on_term(ViewerState& st, const messages::ClientTerm& m);
void on_chats(ViewerState& st, const messages::ClientChat& m);
void on_pick_files(ViewerState& st);
// `filesFetch`: the file, or the folder as a zip, on an `F` stream.
void on_files_fetch(ViewerState& st, const messages::client::FilesFetch& m);

}  // namespace quelt::session

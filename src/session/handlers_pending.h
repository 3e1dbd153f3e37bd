// The handlers of chat, clipboard, client log, notifications and host-control
// messages. Where the subsystem behind one is not built yet, its handler
// answers as the request's own failure would be told; each is replaced by
// the real handler when that subsystem arrives.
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

void on_restart(ViewerState& st, const messages::client::Restart& m);
void on_wake(ViewerState& st, const messages::client::Wake& m);
void on_privacy(ViewerState& st, const messages::client::Privacy& m);
void on_sas(ViewerState& st);
void on_agent(ViewerState& st, const messages::client::Agent& m);
void on_agent_answer(ViewerState& st, const messages::client::AgentAnswer& m);
void on_mic(ViewerState& st, const messages::client::Mic& m);
void on_mic_install(ViewerState& st);
void on_media(ViewerState& st, const messages::client::Media& m);
void on_term(ViewerState& st, const messages::ClientTerm& m);
void on_chats(ViewerState& st, const messages::ClientChat& m);
void on_pick_files(ViewerState& st);
void on_update(ViewerState& st);
// `filesFetch`: the file, or the folder as a zip, on an `F` stream.
void on_files_fetch(ViewerState& st, const messages::client::FilesFetch& m);

// "seek 12.346", "play", ...; nothing for a word or position that isn't accepted.
std::optional<std::string> media_command_text(const messages::client::Media& m);

}  // namespace quelt::session

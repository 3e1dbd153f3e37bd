// The home-folder browser's requests of the owner's viewer: each is handed
// to the blocking pool at once and answers on the viewer's queue when done,
// so a slow disk never holds up the control loop.
#pragma once

#include "messages/client_msg.h"
#include "session/viewer_state.h"

namespace quelt::session {

void on_files_list(ViewerState& st, const messages::client::FilesList& m);
void on_files_mkdir(ViewerState& st, const messages::client::FilesMkdir& m);
void on_files_rename(ViewerState& st, const messages::client::FilesRename& m);
void on_files_trash(ViewerState& st, const messages::client::FilesTrash& m);
void on_files_thumb(ViewerState& st, const messages::client::FilesThumb& m);

}  // namespace quelt::session

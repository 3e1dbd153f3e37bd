#include "session/handlers_files.h"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <exception>
#include <utility>

#include "files/browse_tasks.h"
#include "session/blocking.h"

namespace quelt::session {

namespace {

// Runs `task` with a sender for the viewer's queue on the blocking pool. A
// task that has started finishes even when the viewer leaves; only its
// answer is lost then (the closed queue drops it).
template <class Task>
void on_pool(ViewerState& st, const char* what, Task task) {
  files::SendMsg send = [to_viewer = st.to_viewer](messages::ServerMsg msg) { (void)to_viewer.send(std::move(msg)); };
  boost::asio::post(blocking_executor(), [task = std::move(task), send = std::move(send), what]() {
    try {
      task(send);
    } catch (const std::exception& e) {
      spdlog::warn("file browser: {} failed: {}", what, e.what());
    }
  });
}

}  // namespace

void on_files_list(ViewerState& st, const messages::client::FilesList& m) {
  on_pool(st, "listing", [path = m.path, hidden = m.hidden, req = m.req](const files::SendMsg& send) {
    files::files_list_task(path, hidden, req, send);
  });
}

void on_files_mkdir(ViewerState& st, const messages::client::FilesMkdir& m) {
  on_pool(st, "making a folder",
          [path = m.path, name = m.name](const files::SendMsg& send) { files::files_mkdir_task(path, name, send); });
}

void on_files_rename(ViewerState& st, const messages::client::FilesRename& m) {
  on_pool(st, "renaming",
          [path = m.path, name = m.name](const files::SendMsg& send) { files::files_rename_task(path, name, send); });
}

void on_files_trash(ViewerState& st, const messages::client::FilesTrash& m) {
  on_pool(st, "moving to the Trash",
          [path = m.path](const files::SendMsg& send) { files::files_trash_task(path, send); });
}

void on_files_thumb(ViewerState& st, const messages::client::FilesThumb& m) {
  on_pool(st, "a thumbnail", [path = m.path](const files::SendMsg& send) { files::files_thumb_task(path, send); });
}

}  // namespace quelt::session

#include "files/browse_tasks.h"

#include <spdlog/spdlog.h>

#include "base/log.h"
#include "files/browse.h"
#include "files/home_path.h"
#include "files/thumbnail.h"

namespace quelt::files {

namespace {

template <class T>
std::optional<std::string> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.message();
}

}  // namespace

void files_reply(const SendMsg& send, const std::string& folder, const std::optional<std::string>& error) {
  if (error) send(messages::server::Error{*error});
  send(files_list_msg(folder, false, std::nullopt));
}

void files_list_task(const std::string& path, bool hidden, std::optional<uint32_t> req, const SendMsg& send) {
  send(files_list_msg(path, hidden, req));
}

void files_mkdir_task(const std::string& path, const std::string& name, const SendMsg& send) {
  files_reply(send, path, error_of(browse_mkdir(files_root(), path, name)));
}

void files_rename_task(const std::string& path, const std::string& name, const SendMsg& send) {
  files_reply(send, rel_parent(path), error_of(browse_rename(files_root(), path, name)));
}

void files_trash_task(const std::string& path, const SendMsg& send) {
  auto r = browse_trash(files_root(), path);
  if (r) spdlog::info("file browser: moved {} to the Trash", log_escape(path));
  files_reply(send, rel_parent(path), error_of(r));
}

void files_thumb_task(const std::string& path, const SendMsg& send) {
  auto r = browse_thumbnail(files_root(), path);
  messages::server::FilesThumb msg;
  msg.path = path;
  // A failed thumbnail is shown like none.
  if (r && *r) msg.data = std::move(**r);
  send(std::move(msg));
}

}  // namespace quelt::files

// The five file-browser requests of a viewer session, each run once on a
// blocking thread: the operation, then the answers handed to `send` (which
// never waits and drops what a finished session can no longer take).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "messages/server_msg.h"

namespace quelt::files {

using SendMsg = std::function<void(messages::ServerMsg)>;

// An `error` message when `error` is set, then the `files` listing of
// `folder` with hidden entries off and no request number.
void files_reply(const SendMsg& send, const std::string& folder, const std::optional<std::string>& error);

void files_list_task(const std::string& path, bool hidden, std::optional<uint32_t> req, const SendMsg& send);
void files_mkdir_task(const std::string& path, const std::string& name, const SendMsg& send);
void files_rename_task(const std::string& path, const std::string& name, const SendMsg& send);
void files_trash_task(const std::string& path, const SendMsg& send);
void files_thumb_task(const std::string& path, const SendMsg& send);

}  // namespace quelt::files

// The client of the local control socket: one request, one reply, for the
// command line, the desktop app and every other program of this user.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "json/record.h"
#include "messages/pipe.h"

namespace quelt::ipc {

struct IpcClientOptions {
  // The socket; none: this configuration folder's.
  std::optional<std::filesystem::path> socket;
  // A host that takes longer than this over the whole exchange gave no reply.
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  // The longest reply taken; read through 8 KiB at a time.
  size_t reply_limit = 16u << 20;
};

// Sends one request line and reads one reply line. Failures: nobody listens
// on the socket: "Quelt isn't running here. Start it (quelt setup), then try
// again."; a reply that is missing, cut off, too long or not JSON, and a
// host that doesn't answer in time: "no reply from Quelt" (with the cause
// after ": " where there is one); a reply object with a string `error`: that
// text. Blocks the calling thread.
Result<json::Any> ipc_request(const messages::pipe::Request& request, const IpcClientOptions& options = {});

}  // namespace quelt::ipc

// The host side of the local control socket: one task per connection on the
// host's runtime, reading request lines and writing the answers strictly in
// order. Only programs of the host's own user are answered.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/dispatch.h"

namespace boost::asio {
class io_context;
}

namespace quelt::ipc {

struct IpcServerOptions {
  std::filesystem::path socket;
  // One request line (UTF-8, its line end taken off) to one reply line
  // (ended by a line feed). Runs on the blocking pool: it may take seconds.
  std::function<std::string(std::string_view line)> answer;
  // A connection that sends nothing for this long is closed.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
  // A longer request line is answered "bad request: line too long" and the
  // connection closed.
  size_t line_limit = 64u << 10;
  // After a failed accept the loop waits this long before the next one.
  std::chrono::milliseconds accept_pause = std::chrono::seconds(1);
};

// Listens (local_listen: the folder's one host, a stale socket replaced) and
// serves on `io` for as long as it runs. Errors read "create <path>: ...".
Result<void> ipc_serve(boost::asio::io_context& io, IpcServerOptions options);

// The host's control socket: ipc_socket_path() answered by ipc_answer_line;
// refused while a host of the same folder listens at ipc_socket_path_other().
// Its path, for local_listener_files_remove at a clean stop.
Result<std::filesystem::path> ipc_server_start(boost::asio::io_context& io, ControlHost host);

}  // namespace quelt::ipc

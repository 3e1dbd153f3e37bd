// A child process on the asynchronous runtime: its pipes as stream
// descriptors, its end awaited through a process descriptor, and its whole
// process group ended (SIGTERM, then SIGKILL after a grace) without anyone
// waiting. Include only from .cc files: it brings Asio.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/process.h"

namespace quelt::chats {

inline constexpr auto kGroupGrace = std::chrono::seconds(2);

class AsyncChild : public std::enable_shared_from_this<AsyncChild> {
 public:
  using Stream = boost::asio::posix::stream_descriptor;
  // The input is a socket, so writing to a child that stopped reading fails
  // with EPIPE instead of raising SIGPIPE.
  using InStream = boost::asio::local::stream_protocol::socket;

  static Result<std::shared_ptr<AsyncChild>> start(boost::asio::any_io_executor ex, const ProcessCommand& command,
                                                   ChildStdioSet stdio);
  ~AsyncChild();

  pid_t pid() const { return pid_; }
  // The pipes, once each; none where the stream isn't piped.
  std::optional<InStream> take_in();
  std::optional<Stream> take_out();
  std::optional<Stream> take_err();

  // Waits for the child's end and reaps it: its exit code (128 plus the
  // signal when a signal ended it); none when the wait failed.
  boost::asio::awaitable<std::optional<int>> wait();

  // SIGTERM to the group now and SIGKILL after the grace; returns at once.
  void end_group(std::chrono::milliseconds grace = kGroupGrace);
  // SIGKILL to the group now.
  void kill_group();

 private:
  AsyncChild(boost::asio::any_io_executor ex, pid_t pid);
  boost::asio::any_io_executor ex_;
  pid_t pid_;
  std::atomic<bool> reaped_{false};
  std::optional<InStream> in_;
  std::optional<Stream> out_, err_, pidfd_;
};

}  // namespace quelt::chats

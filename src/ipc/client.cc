#include "ipc/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/context.h"
#include "base/text.h"
#include "ipc/names.h"
#include "platform/local_socket.h"

namespace quelt::ipc {

namespace {

using Clock = std::chrono::steady_clock;

Error no_reply(const std::string& why) {
  return with_context(Result<void>(make_error(why)), messages::kPipeNoReply).error();
}

// Waits for `events` on `fd` until `end`; false when the time ran out.
bool wait_ready(int fd, short events, Clock::time_point end) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read or write that follows reports it
  }
}

Result<void> write_all(int fd, std::string_view bytes, Clock::time_point end) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, end)) return no_reply("it didn't take the request in time");
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return make_error(std::string("can't send the request to Quelt: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The bytes up to the first line feed (without it), or to the end of the stream.
Result<std::string> read_line(int fd, Clock::time_point end, size_t limit) {
  std::string line;
  char buf[8192];
  for (;;) {
    if (!wait_ready(fd, POLLIN, end)) return no_reply("it didn't answer in time");
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return make_error(std::string("can't read Quelt's reply: ") + std::strerror(errno));
    }
    if (n == 0) return line;
    std::string_view got(buf, static_cast<size_t>(n));
    size_t lf = got.find('\n');
    if (lf != std::string_view::npos) got = got.substr(0, lf);
    if (line.size() + got.size() > limit)
      return no_reply("the reply is longer than " + std::to_string(limit) + " bytes");
    line.append(got);
    if (lf != std::string_view::npos) return line;
  }
}

}  // namespace

Result<json::Any> ipc_request(const messages::pipe::Request& request, const IpcClientOptions& options) {
  const auto end = Clock::now() + options.limit;
  const auto path = options.socket ? *options.socket : ipc_socket_path();
  auto connected = local_connect(path, options.limit);
  if (!connected.fd && connected.absent && !options.socket) {
    if (auto other = ipc_socket_path_other()) {
      if (auto there = local_connect(*other, options.limit); there.fd || !there.absent) connected = std::move(there);
    }
  }
  if (!connected.fd) {
    if (connected.absent) return make_error(std::string(messages::kPipeNotRunning));
    return make_error(connected.error);
  }
  const int fd = connected.fd->get();
  if (auto sent = write_all(fd, messages::pipe_request_line(request), end); !sent) return sent.error();
  auto line = read_line(fd, end, options.reply_limit);
  if (!line) return line.error();
  if (!text::utf8_valid(*line)) return no_reply("the reply isn't UTF-8");
  return messages::pipe_reply_from_line(*line);
}

}  // namespace quelt::ipc

#include "web/splice.h"

#include <fcntl.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

namespace quelt::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A large pipe lets one splice carry what a fast peer sent since the last.
constexpr int kPipeSize = 1 << 20;

Error errno_error(const char* what) { return make_error(std::string(what) + ": " + std::strerror(errno)); }

void set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

net::awaitable<Result<void>> splice_copy(tcp::socket& from, tcp::socket& to, uint64_t count,
                                         std::chrono::seconds stall) {
  using namespace net::experimental::awaitable_operators;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) co_return errno_error("pipe");
  UniqueFd out(ends[0]);
  UniqueFd in(ends[1]);
  int room = ::fcntl(in.get(), F_SETPIPE_SZ, kPipeSize);
  if (room <= 0) room = ::fcntl(in.get(), F_GETPIPE_SZ);
  if (room <= 0) room = 64 * 1024;
  // Both sockets are waited on below, so neither splice may block.
  set_non_blocking(from.native_handle());
  set_non_blocking(to.native_handle());
  const size_t capacity = static_cast<size_t>(room);
  constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  uint64_t left = count;
  size_t held = 0;  // in the pipe
  net::steady_timer timer(to.get_executor());
  while (left > 0 || held > 0) {
    bool moved = false;
    if (left > 0 && held < capacity) {
      const ssize_t n = ::splice(from.native_handle(), nullptr, in.get(), nullptr,
                                 static_cast<size_t>(std::min<uint64_t>(left, capacity - held)), kFlags);
      if (n > 0) {
        left -= static_cast<uint64_t>(n);
        held += static_cast<size_t>(n);
        moved = true;
      } else if (n == 0) {
        co_return make_error("the source ended " + std::to_string(left) + " bytes short");
      } else if (errno == EINTR) {
        moved = true;
      } else if (errno != EAGAIN) {
        co_return errno_error("splice from the source");
      }
    }
    if (held > 0) {
      const ssize_t n = ::splice(out.get(), nullptr, to.native_handle(), nullptr, held, kFlags);
      if (n > 0) {
        held -= static_cast<size_t>(n);
        moved = true;
      } else if (n < 0 && errno == EINTR) {
        moved = true;
      } else if (n == 0 || errno != EAGAIN) {
        co_return errno_error("splice to the receiver");
      }
    }
    if (moved) continue;
    // Bytes in the pipe wait for the receiver (the source may have filled
    // the pipe's pages early); an empty pipe waits for the source.
    const bool to_receiver = held > 0;
    timer.expires_after(stall);
    auto woke = co_await ((to_receiver ? to : from)
                              .async_wait(to_receiver ? tcp::socket::wait_write : tcp::socket::wait_read,
                                          net::as_tuple(net::use_awaitable)) ||
                          timer.async_wait(net::as_tuple(net::use_awaitable)));
    if (woke.index() != 0) co_return make_error(to_receiver ? "the receiver stalled" : "the source stalled");
    if (auto [ec] = std::get<0>(woke); ec) co_return make_error(ec.message());
  }
  co_return Result<void>{};
}

}  // namespace quelt::web

#include "forward/pipe.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <spdlog/spdlog.h>

#include "web/stream_io.h"

namespace quelt::forward {

namespace net = boost::asio;
using net::awaitable;

namespace {

constexpr size_t kPipeBuffer = 8192;

// One direction. Errors end the whole pipe (both sides closed); they are
// not logged: a vanished peer is the ordinary end of a WebSocket.
awaitable<void> copy(web::RawConnection& from, web::RawConnection& to) {
  std::array<char, kPipeBuffer> buffer;
  for (;;) {
    auto [ec, n] = co_await from.read_some(net::buffer(buffer));
    if (n > 0) {
      auto [wec, wn] = co_await to.write(net::buffer(buffer.data(), n));
      if (wec) break;
    }
    if (ec == net::error::eof) {
      to.shutdown_send();
      co_return;
    }
    if (ec) break;
  }
  from.close();
  to.close();
}

awaitable<void> pipe(std::shared_ptr<web::RawConnection> browser, std::shared_ptr<web::RawConnection> server) {
  using namespace net::experimental::awaitable_operators;
  co_await (copy(*browser, *server) && copy(*server, *browser));
  browser->close();
  server->close();
}

std::string failure_text(const Result<std::shared_ptr<web::RawConnection>>& side) {
  return side ? "None" : "Some(" + side.message() + ")";
}

}  // namespace

void forward_tcp_pipe(Result<std::shared_ptr<web::RawConnection>> browser,
                      Result<std::shared_ptr<web::RawConnection>> server, uint16_t port) {
  if (!browser || !server) {
    spdlog::warn("forwarded port {}: upgrade failed ({}, {})", port, failure_text(browser), failure_text(server));
    if (browser) (*browser)->close();
    if (server) (*server)->close();
    return;
  }
  auto ex = (*browser)->executor();
  net::co_spawn(ex, pipe(std::move(*browser), std::move(*server)), net::detached);
}

}  // namespace quelt::forward

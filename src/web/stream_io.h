// The Asio side of routes that stream: awaiting the pieces of a body
// stream, and the raw connection a 101 answer hands over. Heavy: include it
// only where coroutines drive these.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>
#include <utility>

#include "web/router.h"

namespace quelt::web {

// A byte stream after a protocol switch, plain or TLS. One read and one
// write may be pending at once; call it from its executor only.
class RawConnection {
 public:
  virtual ~RawConnection() = default;
  using IoResult = std::pair<boost::system::error_code, size_t>;
  virtual boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer buffer) = 0;
  virtual boost::asio::awaitable<IoResult> write(boost::asio::const_buffer buffer) = 0;
  // The peer reads the end of the stream; reading goes on.
  virtual void shutdown_send() = 0;
  virtual void close() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
};

// A plain TCP socket as a raw connection; `already_read` comes first.
std::shared_ptr<RawConnection> raw_connection(boost::asio::ip::tcp::socket socket, std::string already_read);

// The next piece of `body`, completing on the caller's executor.
template <class Token>
auto async_next_piece(BodyStream& body, Token&& token) {
  return boost::asio::async_initiate<Token, void(BodyStream::Piece)>(
      [&body](auto handler) {
        using H = decltype(handler);
        struct Once {
          H h;
          bool done = false;
          explicit Once(H x) : h(std::move(x)) {}
          void complete(BodyStream::Piece p) {
            done = true;
            auto ex = boost::asio::get_associated_executor(h);
            boost::asio::dispatch(ex, [h = std::move(h), p = std::move(p)]() mutable { std::move(h)(std::move(p)); });
          }
          ~Once() {
            if (!done) complete(make_error("the body's source went away"));
          }
        };
        auto once = std::make_shared<Once>(std::move(handler));
        body.next([once](BodyStream::Piece p) { once->complete(std::move(p)); });
      },
      token);
}

}  // namespace quelt::web

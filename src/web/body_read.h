// Inside the web server (server.cc only): a request's body read from its
// connection piece by piece, as the handler asks for it.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/router.h"

namespace quelt::web {

// How long a connection may stay silent: between requests, and in each read
// of a body alone (the connection's deadline is paused then).
inline constexpr auto kIdleTimeout = std::chrono::seconds(60);
// For a new connection's first request's headers.
inline constexpr auto kFirstRequestTimeout = std::chrono::seconds(10);

// A request body read from the connection as the handler asks for it. The
// stream, buffer and parser live in the serving coroutine; once the answer
// is written it marks the state detached, and waits for a read in flight,
// so nothing here outlives them in use.
template <class Stream>
struct BodyRead {
  BodyRead(Stream& s, boost::beast::flat_buffer& b,
           boost::beast::http::request_parser<boost::beast::http::buffer_body>& p)
      : stream(&s), buffer(&b), parser(&p), executor(s.get_executor()), idle(s.get_executor()) {
    idle.expires_at(boost::asio::steady_timer::time_point::max());
  }
  Stream* stream;
  boost::beast::flat_buffer* buffer;
  boost::beast::http::request_parser<boost::beast::http::buffer_body>* parser;
  boost::asio::any_io_executor executor;
  boost::asio::steady_timer idle;  // cancelled when a read ends after `detached`
  bool busy = false;
  bool detached = false;
  std::vector<char> chunk = std::vector<char>(64 * 1024);
};

template <class Stream>
boost::asio::awaitable<void> body_read_piece(std::shared_ptr<BodyRead<Stream>> s,
                                             std::function<void(BodyStream::Piece)> done) {
  auto& parser = *s->parser;
  size_t got = 0;
  boost::system::error_code fault;
  while (!parser.is_done() && got == 0) {
    parser.get().body().data = s->chunk.data();
    parser.get().body().size = s->chunk.size();
    // Read while the handler runs: the stream's own timeout covers each
    // read alone, as the connection's deadline is paused then.
    boost::beast::get_lowest_layer(*s->stream).expires_after(kIdleTimeout);
    // Beast reads only into the buffer's free room: give it a piece's worth.
    s->buffer->reserve(s->chunk.size());
    auto [ec, n] = co_await boost::beast::http::async_read_some(*s->stream, *s->buffer, parser,
                                                                boost::asio::as_tuple(boost::asio::use_awaitable));
    boost::beast::get_lowest_layer(*s->stream).expires_never();
    got = s->chunk.size() - parser.get().body().size;
    if (ec && ec != boost::beast::http::error::need_buffer) {
      fault = ec;
      break;
    }
  }
  s->busy = false;
  if (s->detached) s->idle.cancel();
  if (fault) {
    done(make_error("the request's body: " + fault.message()));
  } else if (got > 0) {
    done(std::optional<std::string>(std::string(s->chunk.data(), got)));
  } else {
    done(std::optional<std::string>());
  }
}

template <class Stream>
class StreamedBody final : public BodyStream {
 public:
  explicit StreamedBody(std::shared_ptr<BodyRead<Stream>> state) : state_(std::move(state)) {}
  void next(std::function<void(Piece)> done) override {
    auto s = state_;
    boost::asio::dispatch(s->executor, [s, done = std::move(done)]() mutable {
      if (s->detached) return done(make_error("the request is over"));
      if (s->busy) return done(make_error("a piece of the body is already being read"));
      if (s->parser->is_done()) return done(std::optional<std::string>());
      s->busy = true;
      boost::asio::co_spawn(s->executor, body_read_piece(s, std::move(done)), boost::asio::detached);
    });
  }

 private:
  std::shared_ptr<BodyRead<Stream>> state_;
};

// Ends the handler's use of the body; true when it was read to its end, so
// the connection can carry another request.
template <class Stream>
boost::asio::awaitable<bool> body_read_end(Stream& stream, BodyRead<Stream>& s) {
  s.detached = true;
  if (s.busy) {
    boost::beast::get_lowest_layer(stream).cancel();
    co_await s.idle.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  co_return s.parser->is_done();
}

}  // namespace quelt::web

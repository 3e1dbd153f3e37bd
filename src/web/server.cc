#include "web/server.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <span>
#include <thread>

#include <spdlog/spdlog.h>

#include "base/log.h"
#include "base/log_limit.h"
#include "web/body_read.h"
#include "web/conn_budget.h"
#include "web/conn_deadline.h"
#include "web/response_head.h"
#include "web/splice.h"
#include "web/stream_io.h"

namespace quelt::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;

class TlsConfig {
 public:
  TlsConfig() : ctx(net::ssl::context::tls_server) {}
  net::ssl::context ctx;
};

Result<std::shared_ptr<TlsConfig>> tls_config_load(const std::filesystem::path& cert_pem,
                                                   const std::filesystem::path& key_pem) {
  auto cfg = std::make_shared<TlsConfig>();
  boost::system::error_code ec;
  cfg->ctx.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                           net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 |
                           net::ssl::context::single_dh_use,
                       ec);
  cfg->ctx.use_certificate_chain_file(cert_pem.string(), ec);
  if (ec) return make_error(cert_pem.string() + ": " + ec.message());
  cfg->ctx.use_private_key_file(key_pem.string(), net::ssl::context::pem, ec);
  if (ec) return make_error(key_pem.string() + ": " + ec.message());
  if (!SSL_CTX_check_private_key(cfg->ctx.native_handle())) {
    return make_error(cert_pem.string() + " and " + key_pem.string() + ": the key doesn't match the certificate");
  }
  return cfg;
}

namespace {

constexpr auto kWriteTimeout = std::chrono::seconds(60);
constexpr auto kPressedIdleTimeout = std::chrono::seconds(5);
constexpr auto kPressedFirstRequestTimeout = std::chrono::seconds(3);
constexpr size_t kHeaderLimit = 16 * 1024;

template <class Token>
auto async_dispatch(const Service& service, Request request, Service::Match match, Token&& token) {
  return net::async_initiate<Token, void(Response)>(
      [&service](auto handler, Request req, Service::Match m) {
        using H = decltype(handler);
        struct Once {
          H h;
          bool done = false;
          explicit Once(H x) : h(std::move(x)) {}
          void complete(Response r) {
            done = true;
            auto ex = net::get_associated_executor(h);
            net::dispatch(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
          }
          ~Once() {
            if (!done) complete(Response::text(500, "The server couldn't answer this request."));
          }
        };
        auto once = std::make_shared<Once>(std::move(handler));
        service.dispatch(std::move(req), std::move(m), [once](Response r) { once->complete(std::move(r)); });
      },
      token, std::move(request), std::move(match));
}

struct ConnInfo {
  std::string remote;
  uint16_t port = 0;
  bool tls = false;
  // Its place in the connection budget, held until serving ends.
  ConnBudgetSlot* slot = nullptr;
};

Request request_from(const http::request_parser<http::string_body>& parser, const ConnInfo& info) {
  const auto& msg = parser.get();
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  std::string_view t = r.target;
  // Absolute form: the path starts after the authority.
  if (size_t sep = t.find("://"); sep != std::string_view::npos && t[0] != '/') {
    size_t slash = t.find_first_of("/?", sep + 3);
    t = slash == std::string_view::npos ? std::string_view() : t.substr(slash);
  }
  size_t q = t.find('?');
  r.path = std::string(t.substr(0, q));
  if (r.path.empty()) r.path = "/";
  if (q != std::string_view::npos) r.query = std::string(t.substr(q + 1));
  r.headers.reserve(8);
  for (const auto& f : msg) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  r.remote = info.remote;
  r.local_port = info.port;
  r.tls = info.tls;
  return r;
}

// Framing that a proxy in front could read differently from us, answered
// with 400 and the connection closed: a Transfer-Encoding other than exactly
// "chunked" (or on HTTP/1.0), which we would otherwise read as "no body" and
// answer the body's bytes as a second request, and a second Host header
// (or a Host header listing two).
std::optional<std::string_view> framing_refusal(const http::request_parser<http::string_body>& parser) {
  const auto& msg = parser.get();
  size_t te = 0;
  size_t host = 0;
  bool te_chunked = true;
  for (const auto& f : msg) {
    if (f.name() == http::field::transfer_encoding) {
      ++te;
      std::string_view v = f.value();
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      te_chunked = te_chunked && beast::iequals(v, "chunked");
    } else if (f.name() == http::field::host) {
      // A list in one header names two hosts as much as two headers do.
      host += f.value().find(',') == std::string_view::npos ? 1 : 2;
    }
  }
  if (te > 0 && msg.version() < 11) return "An HTTP/1.0 request can't carry a Transfer-Encoding.";
  if (te > 1 || !te_chunked) return "The request's Transfer-Encoding isn't chunked.";
  if (host > 1) return "The request has more than one Host header.";
  return std::nullopt;
}

template <class Stream>
tcp::socket& socket_of(Stream& stream) {
  if constexpr (std::is_same_v<Stream, tcp::socket>) {
    return stream;
  } else {
    return beast::get_lowest_layer(stream).socket();
  }
}

template <class Stream>
class StreamConnection final : public RawConnection {
 public:
  StreamConnection(Stream stream, std::string already_read)
      : stream_(std::move(stream)), already_read_(std::move(already_read)) {}
  ~StreamConnection() override { close(); }

  awaitable<IoResult> read_some(net::mutable_buffer buffer) override {
    if (!already_read_.empty()) {
      size_t n = net::buffer_copy(buffer, net::buffer(already_read_));
      already_read_.erase(0, n);
      co_return IoResult{{}, n};
    }
    auto [ec, n] = co_await stream_.async_read_some(buffer, net::as_tuple(net::use_awaitable));
    // Browsers often end TLS without close_notify: that is still the end of
    // what they send, not a failure.
    if (ec == net::ssl::error::stream_truncated) ec = net::error::eof;
    co_return IoResult{ec, n};
  }
  awaitable<IoResult> write(net::const_buffer buffer) override {
    auto [ec, n] = co_await net::async_write(stream_, buffer, net::as_tuple(net::use_awaitable));
    co_return IoResult{ec, n};
  }
  // Over TLS too this ends the TCP stream only: a close_notify would need
  // the reading side, which stays the other direction's.
  void shutdown_send() override {
    boost::system::error_code ec;
    socket_of(stream_).shutdown(tcp::socket::shutdown_send, ec);
  }
  void close() override {
    boost::system::error_code ec;
    socket_of(stream_).close(ec);
  }
  net::any_io_executor executor() override { return stream_.get_executor(); }

 private:
  Stream stream_;
  std::string already_read_;
};

// What a 101 answer leaves for the connection's owner.
struct Handoff {
  std::function<void(Result<std::shared_ptr<RawConnection>>)> to;
  bool written = false;
  std::string already_read;
};

template <class Stream>
void hand_over(Stream stream, Handoff handoff) {
  if (!handoff.written) return handoff.to(make_error("the switching answer couldn't be written"));
  beast::get_lowest_layer(stream).expires_never();
  std::shared_ptr<RawConnection> raw =
      std::make_shared<StreamConnection<Stream>>(std::move(stream), std::move(handoff.already_read));
  handoff.to(std::move(raw));
}

// A body of `length` bytes from a socket of its own: what was read past its
// head, then the rest spliced straight to the listener's socket.
awaitable<bool> splice_answer(beast::tcp_stream& stream, Deadline& deadline, SpliceableBody::Source source,
                              uint64_t length) {
  if (source.already.size() > length) source.already.resize(length);
  deadline.after(kWriteTimeout);
  if (!source.already.empty()) {
    auto [wec, wn] = co_await net::async_write(stream, net::buffer(source.already), net::as_tuple(net::use_awaitable));
    if (wec) co_return false;
  }
  const uint64_t rest = length - source.already.size();
  if (rest == 0) co_return true;
  int domain = AF_INET;
  socklen_t size = sizeof domain;
  ::getsockopt(source.socket.get(), SOL_SOCKET, SO_DOMAIN, &domain, &size);
  boost::system::error_code ec;
  tcp::socket from(stream.get_executor());
  from.assign(domain == AF_INET6 ? tcp::v6() : tcp::v4(), source.socket.get(), ec);
  if (ec) co_return false;
  source.socket.release();
  // splice_copy ends a side stalled past its own limit; a long download
  // that moves is no timeout.
  deadline.pause();
  auto copied = co_await splice_copy(from, stream.socket(), rest, kWriteTimeout);
  if (!copied && source.failed) source.failed(copied.message());
  co_return copied.ok();
}

// Writes one answer; false when the connection must end.
template <class Stream>
awaitable<bool> write_response(Stream& stream, Deadline& deadline, Response resp, unsigned version, bool head,
                               bool keep_alive) {
  // The deadline set before the request was read still covers this write;
  // re-arming a timer per write costs more than the answer itself.
  if (resp.status == 101) {
    // The new protocol's headers go out untouched: no framing, no keep-alive.
    http::response<http::empty_body> msg{http::status::switching_protocols, version};
    for (auto& h : resp.headers) msg.insert(h.name, h.value);
    http::response_serializer<http::empty_body> sr{msg};
    auto [ec, n] = co_await http::async_write_header(stream, sr, net::as_tuple(net::use_awaitable));
    co_return !ec;
  }
  auto fill = [&](auto& msg) {
    for (auto& h : resp.headers) msg.insert(h.name, h.value);
    msg.keep_alive(keep_alive);
  };
  if (!resp.stream) {
    if (auto bytes = response_head(resp, version, keep_alive, resp.body.size())) {
      std::array<net::const_buffer, 2> both{net::buffer(*bytes), net::buffer(resp.body)};
      auto [ec, n] = co_await net::async_write(stream, head ? std::span(both).first(1) : std::span(both),
                                               net::as_tuple(net::use_awaitable));
      co_return !ec;
    }
    http::response<http::string_body> msg{static_cast<http::status>(resp.status), version};
    fill(msg);
    size_t len = resp.body.size();
    if (!head) msg.body() = std::move(resp.body);
    msg.content_length(len);
    http::response_serializer<http::string_body> sr{msg};
    auto [ec, n] = head ? co_await http::async_write_header(stream, sr, net::as_tuple(net::use_awaitable))
                        : co_await http::async_write(stream, sr, net::as_tuple(net::use_awaitable));
    co_return !ec;
  }
  http::response<http::empty_body> msg{static_cast<http::status>(resp.status), version};
  fill(msg);
  bool chunked = !resp.stream->length;
  if (chunked) {
    msg.chunked(true);
  } else {
    msg.content_length(*resp.stream->length);
  }
  http::response_serializer<http::empty_body> sr{msg};
  auto [ec, n] = co_await http::async_write_header(stream, sr, net::as_tuple(net::use_awaitable));
  if (ec) co_return false;
  if (head) co_return true;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    if (!chunked && *resp.stream->length > 0) {
      if (auto* spliceable = dynamic_cast<SpliceableBody*>(resp.stream.get())) {
        if (auto source = spliceable->take_splice_source()) {
          co_return co_await splice_answer(stream, deadline, std::move(*source), *resp.stream->length) && keep_alive;
        }
      }
    }
  }
  uint64_t sent = 0;
  for (;;) {
    // The wait for the next piece is the body's own time, not the peer's.
    deadline.pause();
    BodyStream::Piece piece = co_await async_next_piece(*resp.stream, net::use_awaitable);
    if (!piece) {
      spdlog::warn("{}: body stopped: {}", "web", piece.message());
      co_return false;  // the peer sees a cut answer, never a complete-looking one
    }
    if (!piece.value()) break;
    std::string& data = **piece;
    if (data.empty()) continue;
    deadline.after(kWriteTimeout);
    sent += data.size();
    if (chunked) {
      auto [wec, wn] =
          co_await net::async_write(stream, http::make_chunk(net::buffer(data)), net::as_tuple(net::use_awaitable));
      if (wec) co_return false;
    } else {
      if (sent > *resp.stream->length) co_return false;
      auto [wec, wn] = co_await net::async_write(stream, net::buffer(data), net::as_tuple(net::use_awaitable));
      if (wec) co_return false;
    }
  }
  if (chunked) {
    deadline.after(kWriteTimeout);
    auto [wec, wn] = co_await net::async_write(stream, http::make_chunk_last(), net::as_tuple(net::use_awaitable));
    if (wec) co_return false;
  } else if (sent != *resp.stream->length) {
    co_return false;
  }
  co_return keep_alive;
}

// Answers "Expect: 100-continue" before the body is read; false when the
// connection failed.
template <class Stream>
awaitable<bool> continue_if_expected(Stream& stream, const Request& request, unsigned version) {
  auto expect = request.header("Expect");
  if (!expect || !beast::iequals(*expect, "100-continue")) co_return true;
  http::response<http::empty_body> cont{http::status::continue_, version};
  auto [ec, n] = co_await http::async_write(stream, cont, net::as_tuple(net::use_awaitable));
  co_return !ec;
}

// Serves requests until the connection ends, or until a 101 answer hands it on.
template <class Stream>
awaitable<std::optional<Handoff>> serve_requests(Stream& stream, Deadline& deadline, const Service& service,
                                                 const ConnInfo& info) {
  beast::flat_buffer buffer;
  // A connection that has sent nothing yet gets a short while for its first
  // request: idle connections opened at will would otherwise hold a
  // descriptor each for a minute.
  bool first = true;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The route's own limit applies once the route is known; the parser's
    // default (1 MiB) would refuse larger declared lengths at the headers.
    parser.body_limit(boost::none);
    // Past half the budget, an idle or slow connection holds its place briefly.
    const bool pressed = conn_budget_pressed();
    deadline.after(first ? (pressed ? kPressedFirstRequestTimeout : kFirstRequestTimeout)
                         : (pressed ? kPressedIdleTimeout : kIdleTimeout));
    first = false;
    // Waiting on the peer, its place may go to a new connection.
    if (info.slot) info.slot->idle(true);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, net::as_tuple(net::use_awaitable));
    if (info.slot) info.slot->idle(false);
    if (ec) {
      if (ec == http::error::header_limit) {
        co_await write_response(stream, deadline, Response::text(431, "The request's headers are too large."), 11,
                                false, false);
      } else if (ec != http::error::end_of_stream && ec != net::error::eof && ec != beast::error::timeout &&
                 ec != net::error::operation_aborted && ec != net::error::connection_reset) {
        co_await write_response(stream, deadline, Response::text(400, "That isn't a readable HTTP request."), 11, false,
                                false);
      }
      co_return std::nullopt;
    }
    auto read_at = std::chrono::steady_clock::now();
    unsigned version = parser.get().version();
    bool head = parser.get().method() == http::verb::head;
    if (auto bad = framing_refusal(parser)) {
      log_warn_limited("bad request", fmt::format("refused a request from {}: {}", info.remote, *bad));
      // The bytes after the headers are never read: the connection ends here.
      co_await write_response(stream, deadline, Response::text(400, std::string(*bad)), version, head, false);
      break;
    }
    Request request = request_from(parser, info);
    bool body_follows = !parser.is_done();

    if (auto refusal = service.check(request)) {
      // The body of a refused request is never read, so the connection can't be reused.
      bool keep = parser.get().keep_alive() && !body_follows;
      if (!co_await write_response(stream, deadline, std::move(*refusal), version, head, keep) || !keep)
        co_return std::nullopt;
      continue;
    }
    Service::Match match = service.match(request.method, request.path);
    bool keep = parser.get().keep_alive();
    std::optional<http::request_parser<http::buffer_body>> streamed;
    std::shared_ptr<BodyRead<Stream>> body_read;
    if (body_follows && match.handler && match.stream_body) {
      if (!co_await continue_if_expected(stream, request, version)) co_return std::nullopt;
      streamed.emplace(std::move(parser));
      streamed->body_limit(boost::none);
      body_read = std::make_shared<BodyRead<Stream>>(stream, buffer, *streamed);
      request.body_stream = std::make_shared<StreamedBody<Stream>>(body_read);
    } else if (body_follows) {
      size_t limit = match.handler ? match.body_limit : 0;
      auto declared = parser.content_length();
      if (declared && *declared > limit) {
        co_await write_response(stream, deadline, body_too_large(request, match), version, head, false);
        co_return std::nullopt;
      }
      parser.body_limit(limit);
      if (!co_await continue_if_expected(stream, request, version)) co_return std::nullopt;
      deadline.after(kIdleTimeout);
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, net::as_tuple(net::use_awaitable));
      if (bec == http::error::body_limit) {
        co_await write_response(stream, deadline, body_too_large(request, match), version, head, false);
        co_return std::nullopt;
      }
      if (bec) co_return std::nullopt;
      request.body = std::move(parser.get().body());
    }
    // The handler's time (a long poll) is not the peer's.
    deadline.pause();
    Response resp = co_await async_dispatch(service, std::move(request), std::move(match), net::use_awaitable);
    // Slow handlers (long polls) and streamed bodies get a fresh deadline for the answer.
    if (resp.stream || std::chrono::steady_clock::now() - read_at > std::chrono::seconds(10)) {
      deadline.after(kWriteTimeout);
    } else {
      deadline.resume();
    }
    keep = keep && !resp.close;
    if (resp.status == 101 && resp.on_upgrade) {
      Handoff handoff{std::move(resp.on_upgrade), false, {}};
      handoff.written = co_await write_response(stream, deadline, std::move(resp), version, head, false);
      if (body_read) co_await body_read_end(stream, *body_read);
      auto left = buffer.data();
      handoff.already_read.assign(static_cast<const char*>(left.data()), left.size());
      co_return handoff;
    }
    bool written = co_await write_response(stream, deadline, std::move(resp), version, head, keep);
    // A body the handler left unread is still on the connection: it can't carry another request.
    if (body_read && !co_await body_read_end(stream, *body_read)) keep = false;
    if (!written || !keep) break;
  }
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
  co_return std::nullopt;
}

// Stops the deadline when the serving task ends, before its stream goes.
struct DeadlineStop {
  std::shared_ptr<Deadline> d;
  ~DeadlineStop() { d->stop(); }
};

// A connection whose place goes to another ends on its own strand.
void end_when_given_up(const ConnInfo& info, const std::shared_ptr<Deadline>& deadline,
                       const net::any_io_executor& ex) {
  if (!info.slot) return;
  info.slot->when_given_up([ex, weak = std::weak_ptr<Deadline>(deadline)] {
    net::post(ex, [weak] {
      if (auto d = weak.lock()) d->end_now();
    });
  });
}

awaitable<void> serve_plain(tcp::socket socket, std::shared_ptr<const Service> service, ConnInfo info) {
  beast::tcp_stream stream(std::move(socket));
  DeadlineStop deadline{std::make_shared<Deadline>(stream.get_executor(), stream.socket())};
  end_when_given_up(info, deadline.d, stream.get_executor());
  auto handoff = co_await serve_requests(stream, *deadline.d, *service, info);
  deadline.d->stop();
  if (handoff) hand_over(std::move(stream), std::move(*handoff));
}

awaitable<void> serve_tls(tcp::socket socket, std::shared_ptr<const Service> service, std::shared_ptr<TlsConfig> tls,
                          ConnInfo info) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls->ctx);
  DeadlineStop deadline{std::make_shared<Deadline>(stream.get_executor(), beast::get_lowest_layer(stream).socket())};
  end_when_given_up(info, deadline.d, stream.get_executor());
  deadline.d->after(conn_budget_pressed() ? std::chrono::seconds(5) : std::chrono::seconds(30));
  auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::server, net::as_tuple(net::use_awaitable));
  if (ec) co_return;
  auto handoff = co_await serve_requests(stream, *deadline.d, *service, info);
  if (handoff) {
    deadline.d->stop();
    hand_over(std::move(stream), std::move(*handoff));
    co_return;
  }
  deadline.d->after(std::chrono::seconds(5));
  co_await stream.async_shutdown(net::as_tuple(net::use_awaitable));
}

template <class Serve>
awaitable<void> counted(std::unique_ptr<ConnBudgetSlot> slot, Serve serve) {
  co_await std::move(serve);
  slot.reset();
}

awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Service> service,
                            std::shared_ptr<TlsConfig> tls, uint16_t port) {
  auto ex = co_await net::this_coro::executor;
  static std::atomic<int> listeners{0};
  const int listener = listeners.fetch_add(1);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(ex), net::as_tuple(net::use_awaitable));
    if (ec) {
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::connection_aborted || ec.value() == ENFILE || ec.value() == EMFILE) {
        // Out of descriptors for a moment: give the open connections time to end.
        net::steady_timer t(ex, std::chrono::milliseconds(100));
        co_await t.async_wait(net::as_tuple(net::use_awaitable));
        continue;
      }
      if (ec == net::error::operation_aborted) co_return;
      spdlog::error("web server on port {} stopped: {}", port, ec.message());
      co_return;
    }
    boost::system::error_code rec;
    auto remote = socket.remote_endpoint(rec);
    ConnInfo info{rec ? std::string() : remote.address().to_string(), port, tls != nullptr};
    const size_t given_up = conn_budget().given_up();
    auto slot = conn_budget().take(listener, info.remote);
    if (slot && conn_budget().given_up() != given_up) {
      log_warn_limited("connections",
                       fmt::format("port {}: an idle connection gave its place to one from {} ({} are open)", port,
                                   log_escape(info.remote), conn_budget().open()));
    }
    if (!slot) {
      log_warn_limited("connections", fmt::format("port {}: no room for a connection from {} ({} are open)", port,
                                                  log_escape(info.remote), conn_budget().open()));
      socket.close(rec);
      continue;
    }
    info.slot = slot.get();
    socket.set_option(tcp::no_delay(true), rec);
    auto sex = socket.get_executor();
    if (tls) {
      net::co_spawn(sex, counted(std::move(slot), serve_tls(std::move(socket), service, tls, std::move(info))),
                    net::detached);
    } else {
      net::co_spawn(sex, counted(std::move(slot), serve_plain(std::move(socket), service, std::move(info))),
                    net::detached);
    }
  }
}

}  // namespace

std::shared_ptr<RawConnection> raw_connection(tcp::socket socket, std::string already_read) {
  return std::make_shared<StreamConnection<tcp::socket>>(std::move(socket), std::move(already_read));
}

void listener_socket(net::io_context& io, std::vector<ListenSocket> sockets, std::shared_ptr<const Service> service,
                     std::shared_ptr<TlsConfig> tls) {
  for (auto& s : sockets) {
    uint16_t port = s.port();
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&ss), &len);
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), s.fd(), ec);
    if (!ec) {
      s.release();
      acceptor.non_blocking(true, ec);
    }
    if (ec) {
      spdlog::warn("port {}: {}", port, ec.message());
      continue;  // the socket closes as it goes out of scope
    }
    net::co_spawn(io, accept_loop(std::move(acceptor), service, tls, port), net::detached);
  }
}

}  // namespace quelt::web

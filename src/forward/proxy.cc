#include "forward/proxy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <spdlog/spdlog.h>

#include "access/passes.h"
#include "access/store.h"
#include "base/text.h"
#include "forward/pipe.h"
#include "forward/rewrite.h"
#include "forward/routes.h"
#include "tailscale/identity.h"
#include "web/splice.h"
#include "web/stream_io.h"

namespace quelt::forward {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;

namespace {

constexpr size_t kAnswerHeadLimit = 64 * 1024;
constexpr size_t kPiece = 64 * 1024;

// The connection to the app, shared by the request's sender, the answer's
// body and, after a switch, the pipe. One per request, never reused.
struct Upstream {
  Upstream(net::any_io_executor ex, uint16_t p) : socket(std::move(ex)), port(p) {}
  tcp::socket socket;
  uint16_t port;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;
  std::vector<char> chunk = std::vector<char>(kPiece);
};

web::Response bad_gateway(std::string text) { return web::Response::text(502, std::move(text)); }

// The app's answer body, read a piece at a time as the browser takes it, or
// spliced whole by a plain listener when nothing else uses the socket and
// the body is its Content-Length's bytes as they come.
class UpstreamBody final : public web::SpliceableBody {
 public:
  UpstreamBody(std::shared_ptr<Upstream> up, bool spliceable) : up_(std::move(up)), spliceable_(spliceable) {}
  void next(std::function<void(Piece)> done) override {
    net::co_spawn(up_->socket.get_executor(), read(up_, std::move(done)), net::detached);
  }
  std::optional<Source> take_splice_source() override {
    if (!spliceable_) return std::nullopt;
    spliceable_ = false;
    boost::system::error_code ec;
    const int fd = up_->socket.release(ec);
    if (ec) return std::nullopt;
    auto left = up_->buffer.data();
    return Source{UniqueFd(fd), std::string(static_cast<const char*>(left.data()), left.size()),
                  [port = up_->port](const std::string& why) { spdlog::info("forwarded port {}: {}", port, why); }};
  }

 private:
  static awaitable<void> read(std::shared_ptr<Upstream> up, std::function<void(Piece)> done) {
    auto& parser = *up->parser;
    size_t got = 0;
    while (!parser.is_done() && got == 0) {
      parser.get().body().data = up->chunk.data();
      parser.get().body().size = up->chunk.size();
      up->buffer.reserve(up->chunk.size());  // Beast reads only into the free room
      auto [ec, n] = co_await http::async_read_some(up->socket, up->buffer, parser, net::as_tuple(net::use_awaitable));
      got = up->chunk.size() - parser.get().body().size;
      if (ec && ec != http::error::need_buffer) {
        spdlog::info("forwarded port {}: {}", up->port, ec.message());
        done(make_error(ec.message()));
        co_return;
      }
    }
    if (got > 0) {
      done(std::optional<std::string>(std::string(up->chunk.data(), got)));
    } else {
      boost::system::error_code ec;
      up->socket.close(ec);
      done(std::optional<std::string>());
    }
  }
  std::shared_ptr<Upstream> up_;
  bool spliceable_;
};

// The browser's body to the app, as it arrives; chunked unless its length
// was given. A browser that stops mid-body leaves the app an unfinished
// request, so the connection is closed and the answer becomes a 502.
awaitable<void> send_body(std::shared_ptr<Upstream> up, std::shared_ptr<web::BodyStream> body, std::string whole,
                          bool chunked) {
  auto put = [&](std::string_view data) -> awaitable<bool> {
    if (data.empty()) co_return true;
    if (chunked) {
      auto [ec, n] =
          co_await net::async_write(up->socket, http::make_chunk(net::buffer(data)), net::as_tuple(net::use_awaitable));
      co_return !ec;
    }
    auto [ec, n] = co_await net::async_write(up->socket, net::buffer(data), net::as_tuple(net::use_awaitable));
    co_return !ec;
  };
  if (!body) {
    if (!co_await put(whole)) co_return;
  } else {
    for (;;) {
      web::BodyStream::Piece piece = co_await web::async_next_piece(*body, net::use_awaitable);
      if (!piece) {
        boost::system::error_code ec;
        up->socket.shutdown(tcp::socket::shutdown_both, ec);
        co_return;
      }
      if (!*piece) break;
      if (!co_await put(**piece)) co_return;
    }
  }
  if (chunked) co_await net::async_write(up->socket, http::make_chunk_last(), net::as_tuple(net::use_awaitable));
}

// A credential of the host's is never the app's: the access token under
// any scheme or spelling, the forward cookies' values, a device pass.
bool is_host_secret(std::string_view candidate, const OwnerTokenReader& owner_token) {
  if (candidate.empty()) return false;
  if (auto token = owner_token ? owner_token() : std::nullopt) {
    if (candidate.find(*token) != std::string_view::npos) return true;
    if (tailscale::secret_equal(candidate, tailscale::forward_token(*token))) return true;
  }
  return access_find_pass(access_store_path(), candidate).has_value();
}

bool has_header(const std::vector<web::Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return text::iequals_ascii(h.name, name); });
}

awaitable<web::Response> proxy(uint16_t port, std::string rest, OwnerTokenReader owner_token, web::Request request) {
  auto ex = co_await net::this_coro::executor;
  // 4-9: what goes upstream.
  const bool upgrade = request.header("upgrade").has_value();
  const std::string target = upstream_target(rest, request.target);
  const std::string browser_host(request.header("host").value_or(""));
  std::vector<web::Header> headers = std::move(request.headers);
  const bool body_chunked = has_header(headers, "transfer-encoding");
  filter_cookies(headers);
  drop_host_credentials(headers, [&](std::string_view c) { return is_host_secret(c, owner_token); });
  strip_hop_by_hop(headers, upgrade);
  set_forwarded_headers(headers, caller_address(request.remote), request.tls, browser_host);
  std::erase_if(headers, [](const auto& h) { return text::iequals_ascii(h.name, "host"); });
  headers.push_back({"host", "127.0.0.1:" + std::to_string(port)});
  if (!origin_form_ok(target)) {
    web::Response bad;
    bad.status = 400;
    co_return bad;
  }
  const bool has_body = request.body_stream || !request.body.empty() || body_chunked;
  const bool chunked = has_body && !has_header(headers, "content-length");
  if (chunked) headers.push_back({"transfer-encoding", "chunked"});

  // 10. Connect.
  auto up = std::make_shared<Upstream>(ex, port);
  auto [cec] = co_await up->socket.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port),
                                                 net::as_tuple(net::use_awaitable));
  if (cec) co_return bad_gateway(fmt::format("Nothing answered on port {}: {}", port, cec.message()));
  boost::system::error_code nd;
  up->socket.set_option(tcp::no_delay(true), nd);

  // 13. The request head, then its body beside the wait for the answer, so an
  // app that answers while still reading is never stuck behind us.
  http::request<http::empty_body> head;
  head.method_string(request.method);
  head.target(target);
  head.version(11);
  for (const auto& h : headers) head.insert(h.name, h.value);
  http::request_serializer<http::empty_body> sr{head};
  auto [hec, hn] = co_await http::async_write_header(up->socket, sr, net::as_tuple(net::use_awaitable));
  if (hec) co_return bad_gateway(hec.message());
  if (has_body) {
    auto sending = send_body(up, request.body_stream, std::move(request.body), chunked);
    if (upgrade) {
      // The pipe takes the socket after a switch: nothing may still be writing then.
      co_await std::move(sending);
    } else {
      net::co_spawn(ex, std::move(sending), net::detached);
    }
  }
  const bool head_only = request.method == "HEAD";
  for (;;) {
    up->parser.emplace();
    up->parser->header_limit(kAnswerHeadLimit);
    up->parser->body_limit(boost::none);
    if (head_only) up->parser->skip(true);
    auto [rec, rn] =
        co_await http::async_read_header(up->socket, up->buffer, *up->parser, net::as_tuple(net::use_awaitable));
    if (rec) co_return bad_gateway(rec.message());
    int status = up->parser->get().result_int();
    // Interim answers (100 Continue to the browser's Expect) were ours to give.
    if (status >= 100 && status < 200 && status != 101) continue;
    break;
  }
  auto& answer = up->parser->get();
  web::Response out;
  out.status = answer.result_int();
  for (const auto& f : answer) out.headers.push_back({std::string(f.name_string()), std::string(f.value())});

  // The app's cookies stay its own, whatever the answer.
  filter_set_cookies(out.headers);
  // 14. A switch: the app's head otherwise unchanged, then the pipe.
  if (out.status == 101 && upgrade) {
    out.on_upgrade = [up, port](Result<std::shared_ptr<web::RawConnection>> browser) {
      auto left = up->buffer.data();
      std::string already(static_cast<const char*>(left.data()), left.size());
      // The pipe runs on the browser connection's strand: the app's socket
      // moves there too, so no completion hops between strands.
      tcp::socket socket = std::move(up->socket);
      if (browser) {
        boost::system::error_code ec;
        tcp::socket rehomed((*browser)->executor());
        auto fd = socket.release(ec);
        if (!ec) rehomed.assign(tcp::v4(), fd, ec);
        if (!ec) socket = std::move(rehomed);
      }
      auto server = web::raw_connection(std::move(socket), std::move(already));
      forward_tcp_pipe(std::move(browser), std::move(server), port);
    };
    co_return out;
  }
  // 15. An ordinary answer, framed again by our listener.
  strip_hop_by_hop(out.headers, false);
  rewrite_location_header(out.headers, port);
  std::erase_if(out.headers, [](const auto& h) { return text::iequals_ascii(h.name, "content-length"); });
  // A request body still being sent shares the socket: those answers are copied.
  const auto length = up->parser->content_length();
  auto body = std::make_shared<UpstreamBody>(
      up, length && !has_body && !head_only && !up->parser->chunked() && !up->parser->is_done());
  if (length) {
    body->length = *length;
  } else if (up->parser->is_done() && !head_only) {
    body->length = 0;
  }
  out.stream = std::move(body);
  co_return out;
}

}  // namespace

void forward_proxy(net::io_context& io, uint16_t port, std::string rest, OwnerTokenReader owner_token,
                   web::Request request, web::Reply reply) {
  net::co_spawn(net::make_strand(io), proxy(port, std::move(rest), std::move(owner_token), std::move(request)),
                [reply = std::move(reply)](std::exception_ptr e, web::Response r) {
                  if (e) r = bad_gateway("the forwarded request failed");
                  reply(std::move(r));
                });
}

}  // namespace quelt::forward

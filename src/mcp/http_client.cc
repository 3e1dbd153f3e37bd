#include "mcp/http_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

#include "base/ip.h"
#include "base/url.h"

namespace quelt::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;

using Plain = beast::tcp_stream;
using Tls = beast::ssl_stream<beast::tcp_stream>;

// One kept connection, with the io_context its operations run on: each
// request drives it on the calling thread.
struct Conn {
  asio::io_context io;
  std::variant<std::monostate, std::unique_ptr<Plain>, std::unique_ptr<Tls>> stream;
  beast::flat_buffer buffer;
};

bool header_value_ok(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string key_of(const UrlParts& u) {
  return (u.tls ? "https://" : "http://") + u.host + ":" + std::to_string(u.port);
}

struct Exchange {
  Result<HttpAnswer> answer = make_error("not sent");
  bool keep = false;
  bool nothing_received = false;  // the connection failed before any byte of an answer
};

template <class Stream>
asio::awaitable<Exchange> exchange(Stream& stream, beast::flat_buffer& buffer, http::request<http::string_body>& req) {
  Exchange out;
  error_code ec;
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.nothing_received = true;
    out.answer = make_error(ec.message());
    co_return out;
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(kReplyBodyMax);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  // A length past the limit is refused as soon as the head is read.
  if (ec == http::error::body_limit) {
    HttpAnswer a;
    a.status = static_cast<int>(parser.get().result_int());
    a.body_error = "the reply is over 10 MiB";
    out.answer = std::move(a);
    co_return out;
  }
  if (ec) {
    out.nothing_received = buffer.size() == 0 && !parser.got_some();
    out.answer = make_error(ec.message());
    co_return out;
  }
  HttpAnswer a;
  a.status = static_cast<int>(parser.get().result_int());
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::body_limit) {
    a.body_error = "the reply is over 10 MiB";
  } else if (ec) {
    a.body_error = ec.message();
  } else {
    a.body = std::move(parser.get().body());
    out.keep = parser.get().keep_alive();
  }
  out.answer = std::move(a);
  co_return out;
}

}  // namespace

struct HttpClient::Impl {
  std::chrono::milliseconds connect_limit;
  asio::ssl::context tls_ctx{asio::ssl::context::tls_client};
  std::mutex mutex;
  std::map<std::string, std::vector<std::unique_ptr<Conn>>> idle;
  std::atomic<size_t> opened{0};

  std::unique_ptr<Conn> take(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = idle.find(key);
    if (it == idle.end() || it->second.empty()) return nullptr;
    auto conn = std::move(it->second.back());
    it->second.pop_back();
    return conn;
  }

  void give_back(const std::string& key, std::unique_ptr<Conn> conn) {
    std::lock_guard lock(mutex);
    idle[key].push_back(std::move(conn));
  }

  // Resolves and connects within the limit, then the TLS handshake.
  asio::awaitable<Result<void>> open(Conn& conn, const UrlParts& u) {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(ex);
    asio::steady_timer deadline(ex, connect_limit);
    bool expired = false;
    deadline.async_wait([&](error_code ec) {
      if (ec) return;
      expired = true;
      resolver.cancel();
    });
    error_code ec;
    auto found =
        co_await resolver.async_resolve(u.host, std::to_string(u.port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      deadline.cancel();
      co_return make_error(expired ? "timed out looking up " + u.host : ec.message());
    }
    auto connect = [&](beast::tcp_stream& tcp) -> asio::awaitable<error_code> {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.expiry() -
                                                                        asio::steady_timer::clock_type::now());
      tcp.expires_after(std::max(left, std::chrono::milliseconds(1)));
      error_code e;
      co_await tcp.async_connect(found, asio::redirect_error(asio::use_awaitable, e));
      tcp.expires_never();
      co_return e;
    };
    if (!u.tls) {
      auto plain = std::make_unique<Plain>(ex);
      ec = co_await connect(*plain);
      deadline.cancel();
      if (ec) co_return make_error(ec == beast::error::timeout ? "timed out connecting" : ec.message());
      conn.stream = std::move(plain);
      co_return Result<void>();
    }
    auto tls = std::make_unique<Tls>(ex, tls_ctx);
    ec = co_await connect(beast::get_lowest_layer(*tls));
    deadline.cancel();
    if (ec) co_return make_error(ec == beast::error::timeout ? "timed out connecting" : ec.message());
    if (!ip_parse(u.host)) SSL_set_tlsext_host_name(tls->native_handle(), u.host.c_str());
    tls->set_verify_callback(asio::ssl::host_name_verification(u.host));
    co_await tls->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return make_error(ec.message());
    conn.stream = std::move(tls);
    co_return Result<void>();
  }

  static Result<void> failed(Result<void>*, std::string why) { return make_error(std::move(why)); }
  static Exchange failed(Exchange*, std::string why) {
    Exchange e;
    e.answer = make_error(std::move(why));
    return e;
  }

  template <class T, class Fn>
  static T drive(Conn& conn, Fn fn) {
    std::optional<T> done;
    conn.io.restart();
    asio::co_spawn(
        conn.io,
        [&]() -> asio::awaitable<void> {
          try {
            auto r = co_await fn();
            done.emplace(std::move(r));
          } catch (const std::exception& e) {
            done.emplace(failed(static_cast<T*>(nullptr), e.what()));
          }
        },
        asio::detached);
    conn.io.run();
    if (!done) return failed(static_cast<T*>(nullptr), "the request ended unanswered");
    return std::move(*done);
  }
};

HttpClient::HttpClient(std::chrono::milliseconds connect_limit) : impl_(std::make_unique<Impl>()) {
  impl_->connect_limit = connect_limit;
  impl_->tls_ctx.set_default_verify_paths();
  impl_->tls_ctx.set_verify_mode(asio::ssl::verify_peer);
}

HttpClient::~HttpClient() = default;

size_t HttpClient::connections_opened() const { return impl_->opened.load(); }

Result<HttpAnswer> HttpClient::request(std::string_view method, std::string_view url,
                                       const std::optional<std::string>& body,
                                       const std::optional<std::string>& bearer) {
  auto u = url_split(url);
  if (!u) return make_error("not an http or https address");
  if (bearer && !header_value_ok(*bearer)) return make_error("the token isn't a valid header value");
  http::request<http::string_body> req{method == "GET" ? http::verb::get : http::verb::post, u->target, 11};
  req.set(http::field::host, u->authority);
  req.set(http::field::user_agent, "Quelt MCP");
  req.set(http::field::accept, "application/json");
  if (bearer) req.set(http::field::authorization, "Bearer " + *bearer);
  if (method != "GET") {
    req.set(http::field::content_type, "application/json");
    req.body() = body.value_or("null");
  }
  req.keep_alive(true);
  req.prepare_payload();

  const std::string key = key_of(*u);
  // A kept connection the other side has closed meanwhile fails before any
  // answer: that one attempt is made again on a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto conn = attempt == 0 ? impl_->take(key) : nullptr;
    const bool reused = conn != nullptr;
    if (!conn) {
      conn = std::make_unique<Conn>();
      auto opened = Impl::drive<Result<void>>(*conn, [&] { return impl_->open(*conn, *u); });
      if (!opened) return opened.error();
      impl_->opened++;
    }
    auto ex = Impl::drive<Exchange>(*conn, [&]() -> asio::awaitable<Exchange> {
      if (auto* p = std::get_if<std::unique_ptr<Plain>>(&conn->stream))
        co_return co_await exchange(**p, conn->buffer, req);
      co_return co_await exchange(*std::get<std::unique_ptr<Tls>>(conn->stream), conn->buffer, req);
    });
    if (!ex.answer && reused && ex.nothing_received) continue;
    if (ex.keep) impl_->give_back(key, std::move(conn));
    return std::move(ex.answer);
  }
  return make_error("connection closed");
}

}  // namespace quelt::mcp

#include "fleet/service_http.h"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "base/ip.h"
#include "base/number.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kBodyLimit = 1 << 20;

struct Url {
  bool tls = false;
  std::string host;  // without brackets
  std::string authority;
  std::string port;
  std::string target;
};

Result<Url> url_split(std::string_view url) {
  Url u;
  if (url.starts_with("https://")) {
    u.tls = true;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else {
    return make_error("not an http or https address");
  }
  const size_t slash = url.find('/');
  u.authority = std::string(url.substr(0, slash));
  u.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  std::string_view a = u.authority;
  std::string_view port;
  if (a.starts_with("[")) {
    const size_t close = a.find(']');
    if (close == std::string_view::npos || (close + 1 < a.size() && a[close + 1] != ':')) {
      return make_error("bad address");
    }
    u.host = std::string(a.substr(1, close - 1));
    if (close + 1 < a.size()) port = a.substr(close + 2);
  } else if (const size_t colon = a.find(':'); colon != std::string_view::npos) {
    u.host = std::string(a.substr(0, colon));
    port = a.substr(colon + 1);
  } else {
    u.host = std::string(a);
  }
  if (u.host.empty()) return make_error("bad address");
  if (!port.empty() && !parse_decimal<uint16_t>(port)) return make_error("bad port");
  u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
  return u;
}

http::verb verb_of(ServiceMethod method) {
  switch (method) {
    case ServiceMethod::kGet: return http::verb::get;
    case ServiceMethod::kDelete: return http::verb::delete_;
    case ServiceMethod::kPost: break;
  }
  return http::verb::post;
}

template <class Stream>
asio::awaitable<Result<ServiceAnswer>> exchange(Stream& stream, const Url& u, const ServiceRequest& r) {
  http::request<http::string_body> req{verb_of(r.method), u.target, 11};
  req.set(http::field::host, u.authority);
  req.set(http::field::user_agent, "Quelt");
  req.set(http::field::accept, "application/json");
  if (r.bearer) req.set(http::field::authorization, "Bearer " + *r.bearer);
  if (r.json_body) {
    req.set(http::field::content_type, "application/json");
    req.body() = *r.json_body;
  }
  req.prepare_payload();
  co_await http::async_write(stream, req, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  boost::system::error_code ec;
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::body_limit) co_return make_error("answer too big");
  if (ec) co_return make_error(ec.message());
  co_return ServiceAnswer{static_cast<int>(parser.get().result_int()), std::move(parser.get().body())};
}

asio::awaitable<Result<ServiceAnswer>> fetch(Url u, ServiceRequest r) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  boost::system::error_code ec;
  auto found = co_await resolver.async_resolve(u.host, u.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return make_error("can't look up " + u.host + ": " + ec.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : found) {
    // Without TLS nothing on the way may read or change the exchange: only
    // this computer's own loopback addresses are reached that way.
    if (u.tls || entry.endpoint().address().is_loopback()) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) co_return make_error("plain http reaches only this computer's own addresses");
  try {
    if (!u.tls) {
      beast::tcp_stream stream(ex);
      co_await stream.async_connect(endpoints, asio::use_awaitable);
      co_return co_await exchange(stream, u, r);
    }
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ex, ctx);
    if (!ip_parse(u.host)) SSL_set_tlsext_host_name(stream.native_handle(), u.host.c_str());
    stream.set_verify_callback(asio::ssl::host_name_verification(u.host));
    co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_return co_await exchange(stream, u, r);
  } catch (const boost::system::system_error& e) {
    co_return make_error(e.code().message());
  }
}

}  // namespace

Result<ServiceAnswer> service_request(const ServiceRequest& request) {
  auto u = url_split(request.url);
  if (!u) return u.error();
  std::optional<Result<ServiceAnswer>> out;
  asio::io_context io;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await fetch(*u, request); }, asio::detached);
  io.run_for(request.limit);
  if (!out) return make_error("timed out");
  return std::move(*out);
}

}  // namespace quelt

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
#include "base/url.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kBodyLimit = 1 << 20;

using Url = UrlParts;

// The service speaks http and https only; the rest of the address is read as
// every client of ours reads one.
Result<Url> url_split_http(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return make_error("not an http or https address");
  }
  auto u = url_split(url);
  if (!u) return make_error("bad address");
  return *u;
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
  for (const auto& [name, value] : r.headers) req.set(name, value);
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
  auto found =
      co_await resolver.async_resolve(u.host, std::to_string(u.port), asio::redirect_error(asio::use_awaitable, ec));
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
  auto u = url_split_http(request.url);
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

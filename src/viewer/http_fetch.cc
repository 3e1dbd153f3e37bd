#include "viewer/http_fetch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <future>

#include "base/url.h"

namespace quelt::viewer {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr size_t kBodyLimit = 1 << 20;

using Url = UrlParts;

template <class Stream>
asio::awaitable<Result<HttpAnswer>> exchange(Stream& stream, const Url& u) {
  http::request<http::empty_body> req{http::verb::get, u.target, 11};
  req.set(http::field::host, u.authority);
  req.set(http::field::user_agent, "Quelt viewer");
  req.set(http::field::accept, "application/json");
  co_await http::async_write(stream, req, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  boost::system::error_code ec;
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::body_limit) co_return make_error("answer too big");
  if (ec) co_return make_error(ec.message());
  HttpAnswer a;
  a.status = static_cast<int>(parser.get().result_int());
  a.body = std::move(parser.get().body());
  co_return a;
}

asio::awaitable<Result<HttpAnswer>> fetch(Url u, std::optional<PinnedResolver> pin, bool lax) {
  auto ex = co_await asio::this_coro::executor;
  std::string bracketed = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  auto where = pinned_lookup(pin, bracketed + ":" + std::to_string(u.port));
  if (!where) co_return make_error("can't look up " + u.host + ": " + where.message());
  if (!*where) co_return make_error("no address for " + u.host);
  const IpPort to = **where;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(ip_text(to.address)), to.port);
  try {
    if (!u.tls) {
      beast::tcp_stream stream(ex);
      co_await stream.async_connect(endpoint, asio::use_awaitable);
      co_return co_await exchange(stream, u);
    }
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    if (lax) {
      ctx.set_verify_mode(asio::ssl::verify_none);
    } else {
      ctx.set_default_verify_paths();
      ctx.set_verify_mode(asio::ssl::verify_peer);
    }
    beast::ssl_stream<beast::tcp_stream> stream(ex, ctx);
    if (!ip_parse(u.host)) SSL_set_tlsext_host_name(stream.native_handle(), u.host.c_str());
    if (!lax) stream.set_verify_callback(asio::ssl::host_name_verification(u.host));
    co_await beast::get_lowest_layer(stream).async_connect(endpoint, asio::use_awaitable);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_return co_await exchange(stream, u);
  } catch (const boost::system::system_error& e) {
    co_return make_error(e.code().message());
  }
}

}  // namespace

Result<HttpAnswer> http_get(std::string_view url, const std::optional<PinnedResolver>& pin,
                            std::chrono::milliseconds limit, bool lax) {
  auto u = url_split(url);
  if (!u) return make_error("not an http or https address");
  // The fetch is this call's: past the limit it goes with the io_context.
  asio::io_context io;
  auto boxed = [](Url u, std::optional<PinnedResolver> pin,
                  bool lax) -> asio::awaitable<std::optional<Result<HttpAnswer>>> {
    co_return co_await fetch(std::move(u), std::move(pin), lax);
  };
  auto fetching = asio::co_spawn(io, boxed(*u, pin, lax), asio::use_future);
  io.run_for(limit);
  if (fetching.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return make_error("timed out");
  return *fetching.get();
}

}  // namespace quelt::viewer

#include "push/post.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <mutex>

namespace quelt::push {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct TestConnector {
  std::string address;
  uint16_t port = 0;
  std::string ca_file;
};

// Process-wide: tests send every push of the process to their own service.
std::mutex& connector_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<TestConnector>& connector() {
  static std::optional<TestConnector> c;
  return c;
}

asio::awaitable<Result<int>> exchange(const PostRequest& request, std::string host, std::string target,
                                      std::optional<TestConnector> test) {
  auto ex = co_await asio::this_coro::executor;
  try {
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    if (test && !test->ca_file.empty()) ctx.load_verify_file(test->ca_file);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ex, ctx);
    SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    stream.set_verify_callback(asio::ssl::host_name_verification(host));
    if (test) {
      asio::ip::tcp::endpoint to(asio::ip::make_address(test->address), test->port);
      co_await beast::get_lowest_layer(stream).async_connect(to, asio::use_awaitable);
    } else {
      asio::ip::tcp::resolver resolver(ex);
      auto found = co_await resolver.async_resolve(host, "443", asio::use_awaitable);
      co_await beast::get_lowest_layer(stream).async_connect(found, asio::use_awaitable);
    }
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, host);
    for (const auto& [name, value] : request.headers) req.set(name, value);
    req.body() = request.body;
    req.prepare_payload();
    co_await http::async_write(stream, req, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    co_return static_cast<int>(parser.get().result_int());
  } catch (const boost::system::system_error& e) {
    co_return make_error(e.code().message());
  }
}

}  // namespace

void push_set_test_connector(std::string address, uint16_t port, std::string ca_file) {
  std::lock_guard hold(connector_lock());
  connector() = TestConnector{std::move(address), port, std::move(ca_file)};
}

Result<int> push_post(const PostRequest& request, std::chrono::milliseconds limit) {
  std::string_view rest = request.url;
  if (!rest.starts_with("https://")) return make_error("push endpoint must be https");
  rest.remove_prefix(8);
  const size_t slash = rest.find('/');
  std::string host(rest.substr(0, slash));
  std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::optional<TestConnector> test;
  {
    std::lock_guard hold(connector_lock());
    test = connector();
  }
  std::optional<Result<int>> out;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> { out = co_await exchange(request, std::move(host), std::move(target), test); },
      asio::detached);
  io.run_for(limit);
  if (!out) return make_error("timed out");
  return std::move(*out);
}

}  // namespace quelt::push

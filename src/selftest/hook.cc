#include "selftest/hook.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "base/text.h"

namespace quelt::selftest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kHookLimit = std::chrono::seconds(20);

struct Authority {
  std::string host;
  std::string port;
  std::string prefix;  // a path the base itself carries
};

Result<Authority> split_base(std::string_view base) {
  if (base.starts_with("https://")) return make_error("the test host's routes are plain HTTP");
  if (base.starts_with("http://")) base.remove_prefix(7);
  Authority a;
  const size_t slash = base.find('/');
  std::string_view hostport = base.substr(0, slash);
  if (slash != std::string_view::npos) a.prefix = std::string(base.substr(slash));
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return make_error("bad test host address");
    a.host = std::string(hostport.substr(1, close - 1));
    std::string_view rest = hostport.substr(close + 1);
    a.port = rest.starts_with(':') ? std::string(rest.substr(1)) : "80";
  } else {
    const size_t colon = hostport.rfind(':');
    a.host = std::string(hostport.substr(0, colon));
    a.port = colon == std::string_view::npos ? "80" : std::string(hostport.substr(colon + 1));
  }
  if (a.host.empty() || a.port.empty()) return make_error("bad test host address");
  return a;
}

}  // namespace

Result<std::string> hook_request(std::string_view base, std::string_view method, std::string_view path,
                                 const std::optional<std::string>& json_body) {
  auto where = split_base(base);
  if (!where) return where.error();
  http::request<http::string_body> req(http::string_to_verb(method), where->prefix + std::string(path), 11);
  req.set(http::field::host, where->host + ":" + where->port);
  if (json_body) {
    req.set(http::field::content_type, "application/json; charset=utf-8");
    req.body() = *json_body;
  }
  req.prepare_payload();

  asio::io_context io;
  Result<std::string> out = make_error(std::string(path) + ": no answer");
  // The stream's deadline covers only asynchronous operations, so the
  // request runs as a coroutine on a private context.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        beast::tcp_stream stream(io);
        // One deadline from connecting to the end of the body.
        stream.expires_after(kHookLimit);
        asio::ip::tcp::resolver resolver(io);
        auto endpoints = co_await resolver.async_resolve(where->host, where->port, asio::use_awaitable);
        co_await stream.async_connect(endpoints, asio::use_awaitable);
        co_await http::async_write(stream, req, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(kHookBodyLimit);
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        beast::error_code ignored;
        stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        auto& res = parser.get();
        if (res.result_int() >= 400) {
          out = make_error(std::string(path) + " answered " + std::to_string(res.result_int()));
        } else {
          out = std::move(res.body());
        }
      },
      [&](std::exception_ptr e) {
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const boost::system::system_error& err) {
          out = make_error(std::string(path) + ": " + err.code().message());
        } catch (const std::exception& err) {
          out = make_error(std::string(path) + ": " + err.what());
        }
      });
  io.run();
  return out;
}

Result<nlohmann::json> hook_get_json(std::string_view base, std::string_view path) {
  auto body = hook_request(base, "GET", path);
  if (!body) return body.error();
  auto parsed = nlohmann::json::parse(*body, nullptr, false);
  if (parsed.is_discarded()) return make_error(std::string(path) + " didn't answer with JSON");
  return parsed;
}

Result<std::string> hook_get_text(std::string_view base, std::string_view path) {
  auto body = hook_request(base, "GET", path);
  if (!body) return body.error();
  if (!text::utf8_valid(*body)) return make_error(std::string(path) + " didn't answer with UTF-8 text");
  return body;
}

std::vector<nlohmann::json> hook_records(std::string_view base, std::string_view kind) {
  auto got = hook_get_json(base, "/test/records?kind=" + std::string(kind));
  if (!got || !got->is_object()) return {};
  auto it = got->find("records");
  if (it == got->end() || !it->is_array()) return {};
  return std::vector<nlohmann::json>(it->begin(), it->end());
}

}  // namespace quelt::selftest

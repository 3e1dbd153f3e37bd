#include "remote/ws_client.h"

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <variant>

#include "base/ip.h"
#include "base/url.h"

namespace quelt::remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct WsClient::Impl {
  std::unique_ptr<asio::ssl::context> tls;  // outlives the stream that uses it
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<SecureWs>> ws;
  beast::flat_buffer buffer;

  template <class F>
  auto with(F&& f) {
    return std::visit([&](auto& s) { return f(*s); }, ws);
  }
};

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string error_text(const boost::system::error_code& ec) { return ec.message(); }

template <class Ws>
asio::awaitable<boost::system::error_code> upgrade(Ws& ws, const UrlParts& u) {
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "Quelt host"); }));
  auto [ec] = co_await ws.async_handshake(u.authority, u.target, kTuple);
  co_return ec;
}

}  // namespace

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

asio::awaitable<Result<std::unique_ptr<WsClient>>> WsClient::open(asio::any_io_executor ex, std::string_view url,
                                                                  std::chrono::milliseconds limit) {
  auto parts = url_split(url);
  if (!parts) co_return make_error("not a WebSocket address: " + std::string(url));
  const UrlParts u = *parts;
  auto impl = std::make_unique<Impl>();

  // One watchdog for every step: when it fires, the step in progress fails.
  auto resolver = std::make_shared<tcp::resolver>(ex);
  auto expired = std::make_shared<bool>(false);
  auto timer = std::make_shared<asio::steady_timer>(ex, limit);
  beast::tcp_stream* lowest = nullptr;
  if (u.tls) {
    impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    impl->tls->set_default_verify_paths();
    impl->tls->set_verify_mode(asio::ssl::verify_peer);
    auto ws = std::make_unique<SecureWs>(ex, *impl->tls);
    auto& tls_stream = ws->next_layer();
    if (!ip_parse(u.host)) SSL_set_tlsext_host_name(tls_stream.native_handle(), u.host.c_str());
    tls_stream.set_verify_callback(asio::ssl::host_name_verification(u.host));
    lowest = &beast::get_lowest_layer(*ws);
    impl->ws = std::move(ws);
  } else {
    auto ws = std::make_unique<PlainWs>(ex);
    lowest = &beast::get_lowest_layer(*ws);
    impl->ws = std::move(ws);
  }
  auto* socket = &lowest->socket();
  // Set when this call returns: a firing already queued then finds nothing
  // of this call's to close.
  auto finished = std::make_shared<bool>(false);
  timer->async_wait([resolver, expired, socket, finished](const boost::system::error_code& ec) {
    if (ec || *finished) return;
    *expired = true;
    resolver->cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  struct Disarm {
    std::shared_ptr<asio::steady_timer> t;
    std::shared_ptr<bool> finished;
    ~Disarm() {
      *finished = true;
      t->cancel();
    }
  } disarm{timer, finished};

  auto fail = [&](std::string_view step, const boost::system::error_code& ec) -> Error {
    if (*expired) return make_error(std::string(step) + ": no answer within " + std::to_string(limit.count()) + " ms");
    return make_error(std::string(step) + ": " + error_text(ec));
  };

  auto [rec, endpoints] = co_await resolver->async_resolve(u.host, std::to_string(u.port), kTuple);
  if (rec || *expired) co_return fail("resolving " + u.host, rec);
  auto [cec, where] = co_await lowest->async_connect(endpoints, kTuple);
  if (cec || *expired) co_return fail("connecting", cec);
  boost::system::error_code ec;
  if (auto* secure = std::get_if<std::unique_ptr<SecureWs>>(&impl->ws)) {
    auto [hec] = co_await (*secure)->next_layer().async_handshake(asio::ssl::stream_base::client, kTuple);
    if (hec || *expired) co_return fail("TLS", hec);
    ec = co_await upgrade(**secure, u);
  } else {
    ec = co_await upgrade(*std::get<std::unique_ptr<PlainWs>>(impl->ws), u);
  }
  if (ec || *expired) co_return fail("WebSocket upgrade", ec);
  co_return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

asio::awaitable<Result<WsFrame>> WsClient::read() {
  auto& buffer = impl_->buffer;
  buffer.clear();
  boost::system::error_code ec;
  bool text = false;
  if (auto* secure = std::get_if<std::unique_ptr<SecureWs>>(&impl_->ws)) {
    auto [e, n] = co_await (*secure)->async_read(buffer, kTuple);
    ec = e;
    text = (*secure)->got_text();
  } else {
    auto& plain = *std::get<std::unique_ptr<PlainWs>>(impl_->ws);
    auto [e, n] = co_await plain.async_read(buffer, kTuple);
    ec = e;
    text = plain.got_text();
  }
  if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    co_return WsFrame{};
  }
  if (ec) co_return make_error(error_text(ec));
  WsFrame f;
  f.kind = text ? WsFrame::Kind::kText : WsFrame::Kind::kBinary;
  f.data = beast::buffers_to_string(buffer.data());
  co_return f;
}

namespace {

// Beast aborts a write that a close from the peer overtook.
template <class Ws>
Result<void> write_outcome(const Ws& ws, const boost::system::error_code& ec) {
  if (!ec) return Result<void>{};
  if (!ws.is_open() && (ec == asio::error::operation_aborted || ec == websocket::error::closed)) {
    return make_error(std::string(kWsClosedByPeer));
  }
  return make_error(error_text(ec));
}

}  // namespace

asio::awaitable<Result<void>> WsClient::write_text(std::string text) {
  if (auto* secure = std::get_if<std::unique_ptr<SecureWs>>(&impl_->ws)) {
    (*secure)->text(true);
    auto [e, n] = co_await (*secure)->async_write(asio::buffer(text), kTuple);
    co_return write_outcome(**secure, e);
  }
  auto& plain = *std::get<std::unique_ptr<PlainWs>>(impl_->ws);
  plain.text(true);
  auto [e, n] = co_await plain.async_write(asio::buffer(text), kTuple);
  co_return write_outcome(plain, e);
}

asio::awaitable<Result<void>> WsClient::write_binary(std::string bytes) {
  if (auto* secure = std::get_if<std::unique_ptr<SecureWs>>(&impl_->ws)) {
    (*secure)->binary(true);
    auto [e, n] = co_await (*secure)->async_write(asio::buffer(bytes), kTuple);
    co_return write_outcome(**secure, e);
  }
  auto& plain = *std::get<std::unique_ptr<PlainWs>>(impl_->ws);
  plain.binary(true);
  auto [e, n] = co_await plain.async_write(asio::buffer(bytes), kTuple);
  co_return write_outcome(plain, e);
}

asio::awaitable<void> WsClient::close() {
  if (auto* secure = std::get_if<std::unique_ptr<SecureWs>>(&impl_->ws)) {
    co_await (*secure)->async_close(websocket::close_code::none, kTuple);
  } else {
    co_await std::get<std::unique_ptr<PlainWs>>(impl_->ws)->async_close(websocket::close_code::none, kTuple);
  }
}

void WsClient::abort() {
  boost::system::error_code ignored;
  impl_->with([&](auto& ws) {
    beast::get_lowest_layer(ws).socket().close(ignored);
    return 0;
  });
}

}  // namespace quelt::remote

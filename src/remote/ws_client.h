// A WebSocket client over TCP or TLS (ws and wss). Beast stays behind this
// header. TLS checks the server against the system's roots (SSL_CERT_FILE
// and SSL_CERT_DIR apply) and the URL's host name or address.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::remote {

// A write's error once the peer has closed the connection (its close
// message came while the write waited).
inline constexpr std::string_view kWsClosedByPeer = "the peer closed the connection";

struct WsFrame {
  enum class Kind { kText, kBinary, kEnd };
  Kind kind = Kind::kEnd;  // kEnd: the peer closed the connection
  std::string data;
};

// One connection. Use it from one strand: at most one read and one write
// outstanding at a time.
class WsClient {
 public:
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Resolves, connects, shakes hands (TLS for wss) and upgrades, all within
  // `limit`. The request carries only the handshake's own headers. `ex`
  // must be the calling coroutine's strand.
  static boost::asio::awaitable<Result<std::unique_ptr<WsClient>>> open(boost::asio::any_io_executor ex,
                                                                        std::string_view url,
                                                                        std::chrono::milliseconds limit);

  // The next text or binary message; kEnd once the peer closed. Pings and
  // close requests are answered inside.
  boost::asio::awaitable<Result<WsFrame>> read();
  boost::asio::awaitable<Result<void>> write_text(std::string text);
  boost::asio::awaitable<Result<void>> write_binary(std::string bytes);
  // A close message; its outcome is ignored.
  boost::asio::awaitable<void> close();
  // Shuts the socket so that a pending read ends; safe from the strand only.
  void abort();

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::remote

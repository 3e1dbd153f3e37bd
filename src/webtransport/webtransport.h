// WebTransport over HTTP/3 on our own QUIC layer: server endpoints, a client
// connector, sessions, streams and datagrams. Every type here is a cheap,
// copyable handle; the QUIC and TLS machinery stays behind them.
//
// All waits are Asio coroutines; the connection state of each QUIC connection
// lives on its own strand of the caller's (multi-threaded) io_context, so any
// task on any thread may use any handle.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webtransport/identity.h"

namespace boost::asio {
class io_context;
}

namespace quelt::wt {

template <class T>
using Task = boost::asio::awaitable<T>;

class Conn;
class H3Streams;
class WtSessions;
struct StreamState;
struct SessionState;

// Where one endpoint listens. `dual_stack` binds [::] with IPV6_V6ONLY cleared.
struct ListenAddr {
  std::string address;  // "127.0.0.1", "::1", "0.0.0.0", ...
  bool dual_stack = false;
};

// How one server endpoint runs: its socket, its identity, its transport.
struct ServerConfig {
  Identity identity;
  ListenAddr listen;
  uint16_t port = 0;  // 0: the system picks one
  std::chrono::milliseconds idle_timeout{10'000};
  std::chrono::milliseconds keep_alive{2'000};
  bool pmtud = false;
  uint32_t max_sessions_per_connection = 16;
  // A handshake not done by then is dropped; at most the idle time-out.
  std::chrono::milliseconds handshake_timeout{5'000};
  // Every new client first proves its address with a Retry (one more round
  // trip). Without it, Retry starts under load or for an address that holds
  // many half-open connections.
  bool retry_always = false;
};

// The answer from a stream read: bytes, and whether the peer finished the
// stream after them. A reset comes back as an error instead.
struct Chunk {
  std::vector<uint8_t> bytes;
  bool fin = false;
};

// Why a session ended.
struct SessionClose {
  uint32_t code = 0;
  std::string reason;
  bool clean = true;  // false when the connection died without a close capsule
};

class RecvStream {
 public:
  RecvStream() = default;
  // Up to `max` bytes as soon as any are there; an empty chunk with fin at
  // the end of the stream; an error text on a reset or a lost session.
  Task<Result<Chunk>> read_some(size_t max);
  // Exactly n bytes, or an error: the stream ended early, was reset, or the
  // session ended.
  Task<Result<std::vector<uint8_t>>> read_exact(size_t n);
  // Tells the peer we read no more.
  void stop(uint32_t code);
  int64_t id() const;
  // The application code of the peer's reset, when the stream was reset.
  std::optional<uint32_t> reset_code() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class WtSessions;
  RecvStream(std::shared_ptr<Conn> conn, std::shared_ptr<StreamState> state)
      : conn_(std::move(conn)), state_(std::move(state)) {}
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<StreamState> state_;
};

class SendStream {
 public:
  SendStream() = default;
  // Queues the bytes; waits while the stream holds more than its send
  // window of unacknowledged data. Fails when the stream or session is gone.
  Task<Result<void>> write(std::span<const uint8_t> bytes);
  // Ends the stream after what was written.
  Task<Result<void>> finish();
  // Abandons the stream with an application code.
  void reset(uint32_t code);
  int64_t id() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class WtSessions;
  SendStream(std::shared_ptr<Conn> conn, std::shared_ptr<StreamState> state)
      : conn_(std::move(conn)), state_(std::move(state)) {}
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<StreamState> state_;
};

struct BidiStream {
  SendStream send;
  RecvStream recv;
};

// One WebTransport session. Copies share the session; close() from any copy
// on any thread ends it for all, and so does dropping the last copy.
class Session {
 public:
  Session() = default;

  Task<Result<std::vector<uint8_t>>> recv_datagram();
  Task<Result<BidiStream>> accept_bidi();
  Task<Result<RecvStream>> accept_uni();
  Task<Result<SendStream>> open_uni();
  Task<Result<BidiStream>> open_bidi();

  // Queues one datagram without waiting. Fails when it is larger than
  // max_datagram_size(), when the queue is full (`datagram_queue_full`), or
  // when the session ended.
  Result<void> send_datagram(std::span<const uint8_t> payload);
  // The largest datagram payload the connection takes now, after this
  // session's prefix; nothing when the peer takes no datagrams yet.
  std::optional<size_t> max_datagram_size() const;
  size_t datagram_queue_capacity() const;
  size_t datagram_queue_free() const;

  // Smoothed round-trip time of the connection.
  std::chrono::microseconds rtt() const;

  // Sends the close capsule with the code and the reason (cut to 1,024
  // bytes) and ends the session; waits for nothing.
  void close(uint32_t code, std::string_view reason);
  // Resolves when the session has ended, by either side.
  Task<SessionClose> closed();
  bool is_closed() const;

  int64_t id() const;
  // "ip:port" of the peer.
  std::string peer() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class WtSessions;
  Session(std::shared_ptr<Conn> conn, std::shared_ptr<SessionState> state, std::shared_ptr<void> owner)
      : conn_(std::move(conn)), state_(std::move(state)), owner_(std::move(owner)) {}
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<SessionState> state_;
  std::shared_ptr<void> owner_;  // the last copy closes the session
};

// The request a browser or client sent, before the server answers it.
struct ConnectRequest {
  std::string authority;
  std::string path;
  std::string origin;  // empty when the request had none
  std::string peer;    // "ip:port"
};

struct RequestState;

class IncomingSession {
 public:
  IncomingSession() = default;
  const ConnectRequest& request() const;
  // Answers 200 and gives the session.
  Task<Result<Session>> accept();
  // Answers with an error status (403 by default) and ends the request. A
  // request dropped without an answer is refused with 503.
  Task<void> reject(int status = 403);
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class H3Streams;
  IncomingSession(std::shared_ptr<Conn> conn, std::shared_ptr<RequestState> state, std::shared_ptr<void> guard)
      : conn_(std::move(conn)), state_(std::move(state)), guard_(std::move(guard)) {}
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<RequestState> state_;
  std::shared_ptr<void> guard_;  // the last copy refuses a request left unanswered
};

class EndpointImpl;

// A bound UDP socket taking QUIC connections for one listen address.
class Endpoint {
 public:
  // Binds the socket and starts receiving. The error tells "address in use"
  // apart through bind_error_kind().
  static Result<Endpoint> bind(boost::asio::io_context& io, const ServerConfig& config);

  Endpoint() = default;
  // The next incoming session of any connection of this endpoint.
  Task<Result<IncomingSession>> next();
  // New connections use the new identity; open ones keep theirs.
  Result<void> set_identity(const Identity& identity);
  uint16_t port() const;
  // Stops receiving and closes every connection.
  void close();
  size_t connection_count() const;
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  explicit Endpoint(std::shared_ptr<EndpointImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<EndpointImpl> impl_;
};

enum class BindErrorKind { none, in_use, not_available, other };
// The kind of the last bind failure of this thread (set by Endpoint::bind).
BindErrorKind last_bind_error_kind();

struct ClientConfig {
  std::string host;  // address to connect to, "127.0.0.1" or "::1" or a name
  uint16_t port = 0;
  std::string path = "/";
  std::string authority;    // default host:port
  std::string origin;       // sent as the origin header when not empty
  std::string server_name;  // TLS name; default host
  // Accept the server by the SHA-256 of its certificate; empty means the
  // system's trust store and the server name.
  std::vector<std::vector<uint8_t>> cert_hashes;
  std::chrono::milliseconds idle_timeout{10'000};
  std::chrono::milliseconds keep_alive{2'000};
  std::chrono::milliseconds connect_timeout{10'000};
};

// Opens a QUIC connection and one WebTransport session on it. A non-200
// answer fails with "the server answered {status}".
Task<Result<Session>> connect(boost::asio::io_context& io, ClientConfig config);

// The queue had no room: the datagram is dropped, as the network may drop
// any datagram; a sender that resends or outlives loss goes on.
inline constexpr std::string_view kDatagramQueueFull = "datagram queue full";
inline bool datagram_queue_full(const Error& e) { return e.message == kDatagramQueueFull; }

}  // namespace quelt::wt

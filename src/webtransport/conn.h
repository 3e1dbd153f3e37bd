// One QUIC connection with its HTTP/3 streams and WebTransport sessions.
// Internal: every member is touched only on the connection's strand, except
// the atomics and the datagram queue, and what says otherwise.
#pragma once

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webtransport/conn_state.h"
#include "webtransport/datagram_queue.h"
#include "webtransport/h3_streams.h"
#include "webtransport/tls.h"
#include "webtransport/webtransport.h"
#include "webtransport/wire.h"
#include "webtransport/wt_sessions.h"

namespace quelt::wt {

enum class Role { server, client };

class EndpointImpl;

// Settings of a new connection.
struct ConnParams {
  Role role = Role::server;
  std::chrono::milliseconds idle_timeout{10'000};
  // Server: a handshake not done by then is dropped (at most the idle time).
  std::chrono::milliseconds handshake_timeout{5'000};
  std::chrono::milliseconds keep_alive{2'000};
  bool pmtud = false;
  uint32_t max_sessions = 16;
  // Tests: the client sends no request of its own, so a test can write raw
  // HTTP/3 bytes on streams it opens.
  bool raw = false;
};

// The QUIC connection: packets in and out, the timer, closing, the streams'
// bytes and credit, and the datagrams to send. Its HTTP/3 streams and its
// WebTransport sessions are parts it owns; they reach the connection through
// the methods under "For its parts".
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  static constexpr size_t kDatagramQueueCapacity = DatagramQueue::kCapacity;
  static constexpr size_t kStreamSendWindow = 4 << 20;
  // Packets one flush gathers before handing them to the kernel.
  static constexpr size_t kTxPackets = 64;
  // How long an acknowledgement may wait for a packet of ours to ride on,
  // when nothing of ours is queued: far below the 25 ms the peer allows.
  static constexpr std::chrono::microseconds kAckHold{1000};
  // How long a client's close waits for its session's close capsule to go
  // out before closing without it.
  static constexpr std::chrono::milliseconds kCloseWait{1000};
  // A pacing gap shorter than this, after a full send quantum of stream
  // data, is waited out by a hop through the strand rather than a timer:
  // the pacer asks for tens of microseconds on loopback, and a timer's
  // system calls and wake-up take longer than that, which capped a bulk
  // stream well below its window.
  static constexpr std::chrono::microseconds kPacingHop{50};

  Conn(asio::io_context& io, int fd, ConnParams params);
  ~Conn();

  // Server: take the first Initial packet. Returns false when it is not one.
  // `odcid` is the original destination id from a valid Retry token.
  bool server_init(const ngtcp2_pkt_hd& hd, const ngtcp2_cid* odcid, const sockaddr* local, socklen_t local_len,
                   const sockaddr* remote, socklen_t remote_len, std::shared_ptr<TlsCredentials> creds,
                   std::weak_ptr<EndpointImpl> endpoint);
  // Client: start the handshake and send the request once it completes.
  Result<void> client_init(const sockaddr* local, socklen_t local_len, const sockaddr* remote, socklen_t remote_len,
                           const ClientConfig& config, std::shared_ptr<TlsCredentials> creds);

  // On the strand.
  // With flush_after false the caller flushes once after a batch.
  void on_packet(const sockaddr* remote, socklen_t remote_len, const uint8_t* data, size_t len,
                 bool flush_after = true);
  // Sends what is due and arms the timer for what comes next.
  void flush();
  // After a batch of received packets: sends what is due, except that one
  // packet that brought datagrams and nothing else leaves its
  // acknowledgement to ride on the next packet of ours (within kAckHold).
  void flush_after_receive(size_t packets);
  // A receive callback other than a datagram's ran (stream data, credit,
  // closes, connection ids, the handshake): the batch asks for a prompt send.
  void note_rx_other() { rx_other_ = true; }
  void note_rx_datagram() { ++rx_datagrams_; }
  void close_connection(uint64_t h3_code, std::string_view reason);
  bool is_closed() const { return closed_flag_; }
  bool handshake_done() const { return handshake_done_; }

  Strand& strand() { return strand_; }
  std::string peer_text() const;
  H3Streams& h3() { return h3_; }
  WtSessions& sessions() { return sessions_; }

  // Operations behind the stream handles, run on the strand.
  Task<Result<Chunk>> read_some(std::shared_ptr<StreamState> s, size_t max);
  Task<Result<std::vector<uint8_t>>> read_exact(std::shared_ptr<StreamState> s, size_t n);
  void stop_reading(std::shared_ptr<StreamState> s, uint32_t code);
  Task<Result<void>> write(std::shared_ptr<StreamState> s, std::vector<uint8_t> bytes);
  Task<Result<void>> finish(std::shared_ptr<StreamState> s);
  void reset_stream(std::shared_ptr<StreamState> s, uint32_t code);
  // Any thread: queues one datagram (the caller counted it in dgram_queued).
  void post_datagram(const std::shared_ptr<SessionState>& ss, std::span<const uint8_t> payload);
  std::optional<size_t> max_datagram_payload() const {
    return max_dgram_.load() ? std::optional<size_t>(max_dgram_.load()) : std::nullopt;
  }
  std::chrono::microseconds rtt() const { return std::chrono::microseconds(rtt_us_.load()); }

  // ngtcp2 callbacks.
  int on_stream_data(uint32_t flags, int64_t id, const uint8_t* data, size_t len);
  void on_acked(int64_t id, uint64_t offset, uint64_t len);
  void on_stream_close(uint32_t flags, int64_t id, uint64_t code);
  void on_stream_reset(int64_t id, uint64_t code);
  void on_extend_stream_data(int64_t id);
  void on_extend_streams();
  int on_handshake_completed();
  int on_new_cid(ngtcp2_cid* cid, uint8_t* token, size_t cidlen);
  void on_remove_cid(const ngtcp2_cid* cid);

  // For its parts.
  ngtcp2_conn* quic() { return conn_; }
  const ConnParams& params() const { return params_; }
  std::shared_ptr<EndpointImpl> endpoint() const { return endpoint_.lock(); }
  // Wakes waiters on the handshake, answers and stream credit.
  Signal& signal() { return conn_signal_; }
  std::shared_ptr<StreamState> stream(int64_t id);
  std::shared_ptr<StreamState> new_stream(int64_t id, StreamKind kind);
  void want_send(const std::shared_ptr<StreamState>& s);
  void queue_bytes(const std::shared_ptr<StreamState>& s, std::vector<uint8_t> bytes);
  // Gives the peer room for n more bytes on the stream and the connection.
  void credit(int64_t id, size_t n);
  void abort_stream(int64_t id, uint64_t h3_code);
  // A protocol error inside a receive callback: the connection closes with
  // the code once the callback returns.
  void fail(uint64_t h3_code, std::string reason);
  // Outside a receive callback: closes the connection when a part failed.
  bool close_if_failed();
  // A client connection carries one session: it ends with it.
  // Once what is queued went out, or after kCloseWait if it can't (a peer
  // gone silent with the window full).
  void close_after_flush();

  // Test hooks (raw clients): open a stream with bytes, and read the close
  // code of the peer's CONNECTION_CLOSE, when it was an application's.
  Result<std::shared_ptr<StreamState>> raw_open(bool bidi, std::vector<uint8_t> bytes, bool fin);
  std::optional<uint64_t> peer_close_code();

  // Called when the connection is gone for good, to drop it from the endpoint.
  std::function<void()> on_gone;
  // Server: called once the handshake is done, so it no longer counts as half-open.
  std::function<void()> on_established;

 private:
  int stream_data_in(uint32_t flags, int64_t id, const uint8_t* data, size_t len);
  // ngtcp2 0.12 never closes a one-way stream the peer opened (it would wait
  // for the acknowledgement of an end it never sends): once all of such a
  // stream has arrived, or it was reset, it is counted back to the peer
  // here and forgotten.
  void peer_uni_ended(int64_t id);
  void arm_timer();
  void on_timer();
  void send_packet(const uint8_t* data, size_t len, const ngtcp2_addr& remote);
  void teardown();
  void write_close(const ngtcp2_connection_close_error& ccerr);
  std::shared_ptr<StreamState> next_sendable();
  // Something for a stream frame in the packet that fills the window (flush).
  bool anchor_wanted();
  // The steps of a flush: whether this packet carries an anchor, one packet
  // of a datagram or of stream data, and what follows the last packet.
  struct FlushPass;
  struct PacketWrite {
    enum Step { written, again, failed } step;
    ngtcp2_ssize bytes = 0;  // written: the packet's size (0: nothing more may go); failed: the error
  };
  bool flush_anchor_due(FlushPass& f);
  PacketWrite flush_datagram(FlushPass& f, uint8_t* dest);
  PacketWrite flush_stream(FlushPass& f, uint8_t* dest);
  void flush_finish(FlushPass& f, bool quantum_full);
  void take_datagrams();
  void update_stats();
  // TLS of either role with the ALPN "h3", then handed to the QUIC connection.
  Result<void> tls_init(unsigned flags);
  void tls_attach();

  Strand strand_;
  asio::steady_timer timer_;
  int fd_;
  ConnParams params_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  std::shared_ptr<TlsCredentials> creds_;
  std::weak_ptr<EndpointImpl> endpoint_;
  sockaddr_storage local_{};
  socklen_t local_len_ = 0;
  sockaddr_storage remote_{};
  socklen_t remote_len_ = 0;
  bool closed_ = false;
  bool handshake_done_ = false;
  bool flushing_ = false;
  // The next packet goes to stream data when datagrams wait too (flush).
  bool stream_turn_ = false;
  bool timer_pending_ = false;
  ngtcp2_tstamp armed_expiry_ = 0;
  bool close_after_flush_ = false;
  ngtcp2_tstamp close_by_ = 0;  // when a close after flush no longer waits
  bool rx_other_ = false;
  size_t rx_datagrams_ = 0;
  bool ack_deferred_ = false;  // a received packet's acknowledgement waits for a packet of ours
  std::optional<std::pair<uint64_t, std::string>> pending_error_;

  std::map<int64_t, std::shared_ptr<StreamState>> streams_;
  std::deque<std::weak_ptr<StreamState>> send_list_;
  DatagramQueue datagrams_;  // its own lock: any thread posts
  Signal conn_signal_;

  // client: the server's certificate is accepted by these hashes, when any
  std::vector<std::vector<uint8_t>> cert_hashes_;
  std::string server_name_;

  std::atomic<bool> closed_flag_{false};
  std::atomic<size_t> max_dgram_{0};
  std::atomic<int64_t> rtt_us_{0};
  std::vector<ngtcp2_cid> cids_;  // our cids registered with the endpoint

  WtSessions sessions_{*this};
  H3Streams h3_{*this, sessions_};
};

// Runs a task on a strand and gives its result back on the caller's executor.
template <class T>
Task<T> on_strand(Strand strand, Task<T> task) {
  std::optional<T> out;
  co_await asio::co_spawn(
      strand, [&]() -> Task<void> { out.emplace(co_await std::move(task)); }, asio::use_awaitable);
  co_return std::move(*out);
}

// Tests: a client connection that stops after the handshake and SETTINGS.
Task<Result<std::shared_ptr<Conn>>> connect_raw(asio::io_context& io, ClientConfig config);

// The endpoint's side of the cid registry and the incoming queue.
void endpoint_register_cid(const std::shared_ptr<EndpointImpl>& ep, const ngtcp2_cid& cid, std::shared_ptr<Conn> conn);
void endpoint_unregister_cid(const std::shared_ptr<EndpointImpl>& ep, const ngtcp2_cid& cid);
bool endpoint_offer(const std::shared_ptr<EndpointImpl>& ep, IncomingSession incoming);

ngtcp2_tstamp now_ts();

}  // namespace quelt::wt

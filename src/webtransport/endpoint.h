// A server endpoint: one UDP socket, its table of connection ids and
// connections, and the queue of incoming sessions. Internal.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "webtransport/conn.h"

namespace quelt::wt {

class EndpointImpl : public std::enable_shared_from_this<EndpointImpl> {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, IncomingSession)>;

  EndpointImpl(asio::io_context& io, ConnParams params);

  asio::io_context& io;
  Strand strand;
  asio::ip::udp::socket socket;
  ConnParams params;
  Channel incoming;
  sockaddr_storage local{};
  socklen_t local_len = 0;
  uint16_t port = 0;

  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<Conn>> by_cid;
  std::set<std::shared_ptr<Conn>> conns;
  std::shared_ptr<TlsCredentials> creds;
  bool closed = false;
  size_t max_connections = 4096;

  // Handshake floods. Past retry_threshold half-open connections, or
  // addr_retry_threshold from one address, or in the last eighth of
  // max_connections, a new client must first prove its address with a Retry
  // token; only unproven clients are held to addr_half_open_limit
  // half-open connections an address.
  size_t retry_threshold = 1024;
  size_t addr_retry_threshold = 8;
  size_t addr_half_open_limit = 64;
  std::array<uint8_t, 32> retry_secret{};
  size_t half_open = 0;
  std::unordered_map<std::string, size_t> half_open_by_addr;  // by IP address, port left out
  std::unordered_map<const Conn*, std::string> half_open_conns;
  // Connections at their highest since memory was last handed back.
  size_t peak_conns = 0;
  std::atomic<bool> trim_pending{false};

  // The packets of one receive batch for one connection, in one buffer.
  struct Packet {
    size_t off;
    size_t len;
    sockaddr_storage addr;
    socklen_t addr_len;
  };
  struct Packets {
    size_t total = 0;
    std::vector<uint8_t> bytes;
    std::vector<Packet> list;
  };
  using Batch = std::vector<std::pair<std::shared_ptr<Conn>, Packets>>;

  Task<void> receive_loop();
  // The connection a packet belongs to: by its connection id, or a new one
  // for an Initial packet; nothing for a packet to drop.
  std::shared_ptr<Conn> route(const uint8_t* data, size_t len, const sockaddr* remote, socklen_t remote_len);

  // Admission of a new connection from an Initial packet, with mu held:
  // whether to make it, and the original destination id when the packet
  // carried a valid Retry token. Sends the Retry itself when one is due.
  enum class Admit { accept, drop };
  Admit admit(const ngtcp2_pkt_hd& hd, const sockaddr* remote, socklen_t remote_len, std::optional<ngtcp2_cid>& odcid);
  // Counts a new connection as half-open (mu held); the handshake's end or
  // the connection's end takes it off again.
  void count_half_open(const Conn* conn, const sockaddr* remote);
  void handshake_done(const Conn* conn);
  void forget_half_open(const Conn* conn);  // mu held
  void send_retry(const ngtcp2_pkt_hd& hd, const sockaddr* remote, socklen_t remote_len);
  // After a connection is gone, mu held: hands freed memory back to the
  // system once the connection count has fallen well below its peak.
  void after_gone();
};

}  // namespace quelt::wt

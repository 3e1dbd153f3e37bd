// A server endpoint: one UDP socket, its table of connection ids and
// connections, and the queue of incoming sessions. Internal.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <mutex>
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

  EndpointImpl(asio::io_context& io, ConnParams params)
      : io(io), strand(asio::make_strand(io)), socket(strand), params(params), incoming(io, 64) {}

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
};

}  // namespace quelt::wt

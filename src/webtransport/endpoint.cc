// Server endpoints (one UDP socket each, many connections), the client
// connector, and the public handles that forward to a connection's strand.
#include <netdb.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "webtransport/conn.h"

namespace quelt::wt {

namespace {

thread_local BindErrorKind t_bind_error = BindErrorKind::none;

Task<void> on_strand_void(Strand strand, Task<void> task) {
  co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

std::string cid_key(const uint8_t* data, size_t len) { return std::string(reinterpret_cast<const char*>(data), len); }

// Large socket buffers keep bursts from being dropped; past the system
// limit only a privileged process gets them.
void socket_buffers(int fd) {
  const int size = 8 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

constexpr size_t kRecvBatch = 32;
constexpr size_t kRecvBuf = 65536;

}  // namespace

// ---------------------------------------------------------------------------
// Endpoint.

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

  struct Packet {
    std::vector<uint8_t> bytes;
    sockaddr_storage addr;
    socklen_t addr_len;
  };
  using Batch = std::vector<std::pair<std::shared_ptr<Conn>, std::vector<Packet>>>;

  Task<void> receive_loop();
  void dispatch(const uint8_t* data, size_t len, const sockaddr* remote, socklen_t remote_len, Batch& batch);
};

void endpoint_register_cid(const std::shared_ptr<EndpointImpl>& ep, const ngtcp2_cid& cid, std::shared_ptr<Conn> conn) {
  std::lock_guard lock(ep->mu);
  ep->by_cid[cid_key(cid.data, cid.datalen)] = std::move(conn);
}

void endpoint_unregister_cid(const std::shared_ptr<EndpointImpl>& ep, const ngtcp2_cid& cid) {
  std::lock_guard lock(ep->mu);
  ep->by_cid.erase(cid_key(cid.data, cid.datalen));
}

bool endpoint_offer(const std::shared_ptr<EndpointImpl>& ep, IncomingSession incoming) {
  return ep->incoming.try_send(boost::system::error_code{}, std::move(incoming));
}

Task<void> EndpointImpl::receive_loop() {
  auto self = shared_from_this();
  std::vector<uint8_t> bufs(kRecvBatch * kRecvBuf);
  mmsghdr msgs[kRecvBatch];
  iovec iovs[kRecvBatch];
  sockaddr_storage addrs[kRecvBatch];
  for (;;) {
    boost::system::error_code ec;
    co_await socket.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || closed) break;
    for (;;) {
      for (size_t i = 0; i < kRecvBatch; ++i) {
        iovs[i] = iovec{bufs.data() + i * kRecvBuf, kRecvBuf};
        std::memset(&msgs[i], 0, sizeof msgs[i]);
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &addrs[i];
        msgs[i].msg_hdr.msg_namelen = sizeof addrs[i];
      }
      const int n = ::recvmmsg(socket.native_handle(), msgs, kRecvBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) break;
      // One hand-off per connection per batch, not per packet.
      Batch batch;
      for (int i = 0; i < n; ++i)
        dispatch(bufs.data() + static_cast<size_t>(i) * kRecvBuf, msgs[i].msg_len,
                 reinterpret_cast<const sockaddr*>(&addrs[i]), msgs[i].msg_hdr.msg_namelen, batch);
      for (auto& [conn, packets] : batch)
        asio::post(conn->strand(), [conn, packets = std::move(packets)] {
          for (const auto& p : packets)
            conn->on_packet(reinterpret_cast<const sockaddr*>(&p.addr), p.addr_len, p.bytes.data(), p.bytes.size(),
                            false);
          conn->flush_now();
        });
    }
  }
}

void EndpointImpl::dispatch(const uint8_t* data, size_t len, const sockaddr* remote, socklen_t remote_len,
                            Batch& batch) {
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, data, len, 18) != 0) return;
  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    if (auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen)); it != by_cid.end()) conn = it->second;
  }
  if (!conn) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, len) != 0) return;
    std::shared_ptr<TlsCredentials> c;
    {
      std::lock_guard lock(mu);
      if (conns.size() >= max_connections) return;
      c = creds;
    }
    conn = std::make_shared<Conn>(io, socket.native_handle(), params);
    if (!conn->server_init(hd, reinterpret_cast<const sockaddr*>(&local), local_len, remote, remote_len, c,
                           weak_from_this()))
      return;
    std::weak_ptr<EndpointImpl> weak = weak_from_this();
    Conn* raw = conn.get();
    conn->on_gone = [weak, raw] {
      if (auto ep = weak.lock()) {
        std::lock_guard lock(ep->mu);
        for (auto it = ep->by_cid.begin(); it != ep->by_cid.end();)
          it = it->second.get() == raw ? ep->by_cid.erase(it) : std::next(it);
        for (auto it = ep->conns.begin(); it != ep->conns.end(); ++it)
          if (it->get() == raw) {
            ep->conns.erase(it);
            break;
          }
      }
    };
    std::lock_guard lock(mu);
    conns.insert(conn);
  }
  Packet p{std::vector<uint8_t>(data, data + len), {}, remote_len};
  std::memcpy(&p.addr, remote, remote_len);
  auto it = std::find_if(batch.begin(), batch.end(), [&](const auto& e) { return e.first == conn; });
  if (it == batch.end()) {
    batch.emplace_back(conn, std::vector<Packet>{});
    it = std::prev(batch.end());
  }
  it->second.push_back(std::move(p));
}

Result<Endpoint> Endpoint::bind(asio::io_context& io, const ServerConfig& config) {
  t_bind_error = BindErrorKind::none;
  auto creds = TlsCredentials::for_identity(config.identity);
  if (!creds) {
    t_bind_error = BindErrorKind::other;
    return creds.error();
  }
  ConnParams params;
  params.role = Role::server;
  params.idle_timeout = config.idle_timeout;
  params.keep_alive = config.keep_alive;
  params.pmtud = config.pmtud;
  params.max_sessions = config.max_sessions_per_connection;
  auto impl = std::make_shared<EndpointImpl>(io, params);
  impl->creds = *creds;

  boost::system::error_code ec;
  asio::ip::udp::endpoint ep;
  if (config.listen.dual_stack) {
    ep = asio::ip::udp::endpoint(asio::ip::address_v6::any(), config.port);
  } else {
    auto addr = asio::ip::make_address(config.listen.address, ec);
    if (ec) {
      t_bind_error = BindErrorKind::not_available;
      return make_error(config.listen.address + " isn't an IP address");
    }
    ep = asio::ip::udp::endpoint(addr, config.port);
  }
  impl->socket.open(ep.protocol(), ec);
  if (!ec && ep.address().is_v6()) {
    // Set either way: the system default differs between systems.
    const int only = config.listen.dual_stack ? 0 : 1;
    if (::setsockopt(impl->socket.native_handle(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0)
      ec = boost::system::error_code(errno, boost::system::system_category());
  }
  if (!ec) impl->socket.bind(ep, ec);
  if (ec) {
    t_bind_error = ec == boost::system::errc::address_in_use         ? BindErrorKind::in_use
                   : ec == boost::system::errc::address_not_available ? BindErrorKind::not_available
                                                                      : BindErrorKind::other;
    return make_error(ec.message());
  }
  impl->socket.non_blocking(true, ec);
  socket_buffers(impl->socket.native_handle());
  impl->local_len = sizeof impl->local;
  ::getsockname(impl->socket.native_handle(), reinterpret_cast<sockaddr*>(&impl->local), &impl->local_len);
  impl->port = impl->socket.local_endpoint(ec).port();
  asio::co_spawn(impl->strand, impl->receive_loop(), asio::detached);
  return Endpoint(impl);
}

BindErrorKind last_bind_error_kind() { return t_bind_error; }

Task<Result<IncomingSession>> Endpoint::next() {
  auto impl = impl_;
  auto [ec, incoming] = co_await impl->incoming.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return make_error("endpoint closed");
  co_return incoming;
}

Result<void> Endpoint::set_identity(const Identity& identity) {
  auto creds = TlsCredentials::for_identity(identity);
  if (!creds) return creds.error();
  std::lock_guard lock(impl_->mu);
  impl_->creds = *creds;
  return {};
}

uint16_t Endpoint::port() const { return impl_->port; }

size_t Endpoint::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

void Endpoint::close() {
  auto impl = impl_;
  std::set<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(impl->mu);
    if (impl->closed) return;
    impl->closed = true;
    conns = impl->conns;
  }
  for (auto& c : conns) asio::post(c->strand(), [c] { c->close_connection(kH3NoError, "shutting down"); });
  impl->incoming.close();
  asio::post(impl->strand, [impl] {
    boost::system::error_code ec;
    impl->socket.close(ec);
  });
}

// ---------------------------------------------------------------------------
// Client.

namespace {
struct ClientSocket {
  explicit ClientSocket(asio::io_context& io) : socket(io) {}
  asio::ip::udp::socket socket;
};

Task<void> client_receive_loop(std::shared_ptr<Conn> conn, std::shared_ptr<ClientSocket> cs) {
  std::vector<uint8_t> buf(kRecvBuf);
  sockaddr_storage addr{};
  while (!conn->is_closed()) {
    boost::system::error_code ec;
    co_await cs->socket.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    for (int i = 0; i < 64 && !conn->is_closed(); ++i) {
      socklen_t len = sizeof addr;
      const ssize_t n = ::recvfrom(cs->socket.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&addr), &len);
      if (n < 0) break;
      conn->on_packet(reinterpret_cast<const sockaddr*>(&addr), len, buf.data(), static_cast<size_t>(n), false);
    }
    conn->flush_now();
  }
  boost::system::error_code ec;
  cs->socket.close(ec);
}
}  // namespace

namespace {
Task<Result<std::shared_ptr<Conn>>> open_client(asio::io_context& io, const ClientConfig& config, bool raw) {
  asio::ip::udp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = co_await resolver.async_resolve(config.host, std::to_string(config.port),
                                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec || results.empty()) co_return make_error("can't resolve " + config.host + ": " + ec.message());
  const auto remote = results.begin()->endpoint();

  auto creds = TlsCredentials::for_client();
  if (!creds) co_return creds.error();

  ConnParams params;
  params.role = Role::client;
  params.idle_timeout = config.idle_timeout;
  params.keep_alive = config.keep_alive;
  params.raw = raw;
  // The socket's descriptor is known only once it is open; the connection
  // and its socket share the strand.
  auto cs = std::make_shared<ClientSocket>(io);
  cs->socket.open(remote.protocol(), ec);
  if (!ec) cs->socket.connect(remote, ec);
  if (ec) co_return make_error("can't reach " + config.host + ": " + ec.message());
  cs->socket.non_blocking(true, ec);
  socket_buffers(cs->socket.native_handle());
  auto conn = std::make_shared<Conn>(io, cs->socket.native_handle(), params);
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ::getsockname(cs->socket.native_handle(), reinterpret_cast<sockaddr*>(&local), &local_len);

  auto result = co_await on_strand<Result<void>>(
      conn->strand(),
      [](std::shared_ptr<Conn> conn, std::shared_ptr<ClientSocket> cs, sockaddr_storage local, socklen_t local_len,
         asio::ip::udp::endpoint remote, ClientConfig config,
         std::shared_ptr<TlsCredentials> creds) -> Task<Result<void>> {
        auto init = conn->client_init(reinterpret_cast<const sockaddr*>(&local), local_len, remote.data(),
                                      static_cast<socklen_t>(remote.size()), config, creds);
        if (!init) co_return init.error();
        asio::co_spawn(conn->strand(), client_receive_loop(conn, cs), asio::detached);
        co_return Result<void>{};
      }(conn, cs, local, local_len, remote, config, *creds));
  if (!result) co_return result.error();
  co_return conn;
}
}  // namespace

Task<Result<Session>> connect(asio::io_context& io, ClientConfig config) {
  auto conn = co_await open_client(io, config, false);
  if (!conn) co_return conn.error();
  co_return co_await on_strand((*conn)->strand(), (*conn)->client_session());
}

Task<Result<std::shared_ptr<Conn>>> connect_raw(asio::io_context& io, ClientConfig config) {
  auto conn = co_await open_client(io, config, true);
  if (!conn) co_return conn.error();
  if (!co_await on_strand((*conn)->strand(), (*conn)->raw_ready())) co_return make_error("no SETTINGS from the server");
  co_return *conn;
}

// ---------------------------------------------------------------------------
// Handles.

Task<Result<Chunk>> RecvStream::read_some(size_t max) {
  co_return co_await on_strand(conn_->strand(), conn_->read_some(state_, max));
}
Task<Result<std::vector<uint8_t>>> RecvStream::read_exact(size_t n) {
  co_return co_await on_strand(conn_->strand(), conn_->read_exact(state_, n));
}
void RecvStream::stop(uint32_t code) {
  asio::post(conn_->strand(), [c = conn_, s = state_, code] { c->stop_reading(s, code); });
}
int64_t RecvStream::id() const { return state_->id; }
std::optional<uint32_t> RecvStream::reset_code() const {
  // Read after a failed read, on the caller's side of the strand hand-off.
  auto r = state_->reset;
  if (!r) return std::nullopt;
  return wt_error_from_h3(*r);
}

Task<Result<void>> SendStream::write(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  co_return co_await on_strand(conn_->strand(), conn_->write(state_, std::move(copy)));
}
Task<Result<void>> SendStream::finish() { co_return co_await on_strand(conn_->strand(), conn_->finish(state_)); }
void SendStream::reset(uint32_t code) {
  asio::post(conn_->strand(), [c = conn_, s = state_, code] { c->reset_stream(s, code); });
}
int64_t SendStream::id() const { return state_->id; }

Task<Result<std::vector<uint8_t>>> Session::recv_datagram() {
  co_return co_await on_strand(conn_->strand(), conn_->recv_datagram(state_));
}
Task<Result<BidiStream>> Session::accept_bidi() {
  co_return co_await on_strand(conn_->strand(), conn_->accept_bidi(state_));
}
Task<Result<RecvStream>> Session::accept_uni() {
  co_return co_await on_strand(conn_->strand(), conn_->accept_uni(state_));
}
Task<Result<SendStream>> Session::open_uni() { co_return co_await on_strand(conn_->strand(), conn_->open_uni(state_)); }
Task<Result<BidiStream>> Session::open_bidi() {
  co_return co_await on_strand(conn_->strand(), conn_->open_bidi(state_));
}

Result<void> Session::send_datagram(std::span<const uint8_t> payload) {
  if (state_->closed_flag) return make_error("session closed");
  const auto max = max_datagram_size();
  if (!max) return make_error("the peer takes no datagrams");
  if (payload.size() > *max)
    return make_error("datagram of " + std::to_string(payload.size()) + " bytes is larger than the maximum " +
                      std::to_string(*max));
  if (state_->dgram_queued.fetch_add(1) >= Conn::kDatagramQueueCapacity) {
    state_->dgram_queued.fetch_sub(1);
    return make_error("datagram queue full");
  }
  asio::post(conn_->strand(), [c = conn_, s = state_, d = std::vector<uint8_t>(payload.begin(), payload.end())]() mutable {
    c->queue_datagram(s, std::move(d));
  });
  return {};
}

std::optional<size_t> Session::max_datagram_size() const {
  auto m = conn_->max_datagram_payload();
  if (!m) return std::nullopt;
  const size_t prefix = varint_size(static_cast<uint64_t>(state_->id / 4));
  return *m > prefix ? *m - prefix : 0;
}
size_t Session::datagram_queue_capacity() const { return Conn::kDatagramQueueCapacity; }
size_t Session::datagram_queue_free() const {
  const size_t used = state_->dgram_queued.load();
  return used >= Conn::kDatagramQueueCapacity ? 0 : Conn::kDatagramQueueCapacity - used;
}
std::chrono::microseconds Session::rtt() const { return conn_->rtt(); }
void Session::close(uint32_t code, std::string_view reason) {
  asio::post(conn_->strand(),
             [c = conn_, s = state_, code, r = std::string(reason)] { c->close_session(s, code, r); });
}
Task<SessionClose> Session::closed() { co_return co_await on_strand(conn_->strand(), conn_->session_closed(state_)); }
bool Session::is_closed() const { return state_->closed_flag; }
int64_t Session::id() const { return state_->id; }
std::string Session::peer() const { return state_->peer; }

const ConnectRequest& IncomingSession::request() const { return state_->request; }
Task<Result<Session>> IncomingSession::accept() {
  co_return co_await on_strand(conn_->strand(), conn_->accept_request(state_));
}
Task<void> IncomingSession::reject(int status) {
  auto c = conn_;
  auto s = state_;
  co_await on_strand_void(c->strand(), [](std::shared_ptr<Conn> c, std::shared_ptr<RequestState> s, int status) -> Task<void> {
    c->reject_request(s, status);
    co_return;
  }(c, s, status));
}

}  // namespace quelt::wt

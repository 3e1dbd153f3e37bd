// Server endpoints: the socket, the receive loop that routes packets to
// connections by connection id, new connections from Initial packets, and
// the public Endpoint.
#include "webtransport/endpoint.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <cstring>

#include "webtransport/udp.h"

namespace quelt::wt {

namespace {

thread_local BindErrorKind t_bind_error = BindErrorKind::none;

std::string cid_key(const uint8_t* data, size_t len) { return std::string(reinterpret_cast<const char*>(data), len); }

}  // namespace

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
  UdpReceiver rx(kRecvBatch);
  std::vector<size_t> owner;  // batch entry of each received packet
  for (;;) {
    boost::system::error_code ec;
    co_await socket.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || closed) break;
    while (rx.receive(socket.native_handle())) {
      // One hand-off per connection per batch, not per packet.
      // Each connection's packets are copied once, into one buffer sized
      // for all of them.
      Batch batch;
      const auto& rxp = rx.packets();
      owner.assign(rxp.size(), SIZE_MAX);
      for (size_t i = 0; i < rxp.size(); ++i) {
        auto conn = route(rxp[i].data, rxp[i].len, rxp[i].addr, rxp[i].addr_len);
        if (!conn) continue;
        auto it = std::find_if(batch.begin(), batch.end(), [&](const auto& e) { return e.first == conn; });
        if (it == batch.end()) it = batch.emplace(batch.end(), std::move(conn), Packets{});
        it->second.total += rxp[i].len;
        owner[i] = static_cast<size_t>(it - batch.begin());
      }
      for (auto& [conn, ps] : batch) ps.bytes.reserve(ps.total);
      for (size_t i = 0; i < rxp.size(); ++i) {
        if (owner[i] == SIZE_MAX) continue;
        Packets& ps = batch[owner[i]].second;
        Packet p{ps.bytes.size(), rxp[i].len, {}, rxp[i].addr_len};
        std::memcpy(&p.addr, rxp[i].addr, rxp[i].addr_len);
        ps.bytes.insert(ps.bytes.end(), rxp[i].data, rxp[i].data + rxp[i].len);
        ps.list.push_back(p);
      }
      for (auto& entry : batch) {
        // A named copy: clang 14 cannot capture a structured binding.
        auto conn = entry.first;
        auto work = [conn, packets = std::move(entry.second)] {
          for (const auto& p : packets.list)
            conn->on_packet(reinterpret_cast<const sockaddr*>(&p.addr), p.addr_len, packets.bytes.data() + p.off, p.len,
                            false);
          conn->flush_after_receive(packets.list.size());
        };
        // Deferred: runs on this thread once the receive loop waits again,
        // rather than waking a sleeping thread for it. Other connections'
        // batches of the same read still spread over the idle threads.
        asio::defer(conn->strand(), std::move(work));
      }
    }
  }
}

std::shared_ptr<Conn> EndpointImpl::route(const uint8_t* data, size_t len, const sockaddr* remote,
                                          socklen_t remote_len) {
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, data, len, 18) != 0) return nullptr;
  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lock(mu);
    if (closed) return nullptr;
    if (auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen)); it != by_cid.end()) conn = it->second;
  }
  if (!conn) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, len) != 0) return nullptr;
    std::shared_ptr<TlsCredentials> c;
    std::optional<ngtcp2_cid> odcid;
    {
      std::lock_guard lock(mu);
      if (admit(hd, remote, remote_len, odcid) != Admit::accept) return nullptr;
      c = creds;
    }
    conn = std::make_shared<Conn>(io, socket.native_handle(), params);
    if (!conn->server_init(hd, odcid ? &*odcid : nullptr, reinterpret_cast<const sockaddr*>(&local), local_len, remote,
                           remote_len, c, weak_from_this()))
      return nullptr;
    std::weak_ptr<EndpointImpl> weak = weak_from_this();
    Conn* raw = conn.get();
    conn->on_established = [weak, raw] {
      if (auto ep = weak.lock()) ep->handshake_done(raw);
    };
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
        ep->forget_half_open(raw);
        ep->after_gone();
      }
    };
    std::lock_guard lock(mu);
    conns.insert(conn);
    count_half_open(raw, remote);
  }
  return conn;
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
  params.handshake_timeout = config.handshake_timeout;
  params.keep_alive = config.keep_alive;
  params.pmtud = config.pmtud;
  params.max_sessions = config.max_sessions_per_connection;
  auto impl = std::make_shared<EndpointImpl>(io, params);
  impl->creds = *creds;
  impl->retry_threshold = config.retry_always ? 0 : impl->max_connections / 4;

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
    t_bind_error = ec == boost::system::errc::address_in_use          ? BindErrorKind::in_use
                   : ec == boost::system::errc::address_not_available ? BindErrorKind::not_available
                                                                      : BindErrorKind::other;
    return make_error(ec.message());
  }
  impl->socket.non_blocking(true, ec);
  udp_socket_buffers(impl->socket.native_handle());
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

}  // namespace quelt::wt

// Who may open a connection: Retry address validation under load or from
// an address that holds many half-open connections, a cap per address, and
// handing memory back after a burst of connections has gone.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <cstring>

#include "webtransport/endpoint.h"

#include "base/memory.h"
#include "webtransport/conn_util.h"

namespace quelt::wt {

namespace {

// A Retry token is good for this long: enough for a slow round trip, too
// short to collect tokens for a later flood.
constexpr ngtcp2_duration kRetryTokenLifetime = 10 * NGTCP2_SECONDS;

// Half-open connections are counted per IP address; an IPv6 client is
// counted by its /64, since one host commonly holds the whole prefix.
std::string addr_key(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
    return std::string(reinterpret_cast<const char*>(&in6->sin6_addr.s6_addr[12]), 4);
  return std::string(reinterpret_cast<const char*>(in6->sin6_addr.s6_addr), 8);
}

}  // namespace

EndpointImpl::EndpointImpl(asio::io_context& io, ConnParams params)
    : io(io), strand(asio::make_strand(io)), socket(strand), params(params), incoming(io, 64) {
  gnutls_rnd(GNUTLS_RND_KEY, retry_secret.data(), retry_secret.size());
}

EndpointImpl::Admit EndpointImpl::admit(const ngtcp2_pkt_hd& hd, const sockaddr* remote, socklen_t remote_len,
                                        std::optional<ngtcp2_cid>& odcid) {
  odcid.reset();
  if (conns.size() >= max_connections) return Admit::drop;
  // The last eighth of the table is for addresses a Retry has proven.
  const size_t unproven_room = max_connections - max_connections / 8;
  size_t from_addr = 0;
  if (auto it = half_open_by_addr.find(addr_key(remote)); it != half_open_by_addr.end()) from_addr = it->second;
  if (hd.type == NGTCP2_PKT_INITIAL && hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    ngtcp2_cid original;
    if (ngtcp2_crypto_verify_retry_token(&original, hd.token.base, hd.token.len, retry_secret.data(),
                                         retry_secret.size(), hd.version, remote, remote_len, &hd.dcid,
                                         kRetryTokenLifetime, now_ts()) != 0)
      return Admit::drop;
    odcid = original;
  }
  // Past a limit an unproven client is asked to prove its address, never
  // dropped: a flood from the owner's address (any local program, anyone
  // behind the owner's NAT) leaves the owner's viewer a way in.
  if (!odcid && (half_open >= retry_threshold || from_addr >= addr_retry_threshold || conns.size() >= unproven_room)) {
    if (hd.type == NGTCP2_PKT_INITIAL) send_retry(hd, remote, remote_len);
    return Admit::drop;
  }
  // A proven address answered a Retry: it is a real client, bounded by the
  // table alone.
  if (!odcid && from_addr >= addr_half_open_limit) return Admit::drop;
  return Admit::accept;
}

void EndpointImpl::send_retry(const ngtcp2_pkt_hd& hd, const sockaddr* remote, socklen_t remote_len) {
  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
  uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  const ngtcp2_ssize token_len = ngtcp2_crypto_generate_retry_token(
      token, retry_secret.data(), retry_secret.size(), hd.version, remote, remote_len, &scid, &hd.dcid, now_ts());
  if (token_len < 0) return;
  uint8_t packet[256];
  const ngtcp2_ssize n = ngtcp2_crypto_write_retry(packet, sizeof packet, hd.version, &hd.scid, &scid, &hd.dcid, token,
                                                   static_cast<size_t>(token_len));
  if (n <= 0) return;
  // A Retry is smaller than the Initial it answers, so it amplifies nothing;
  // a full socket buffer just loses it, as any datagram.
  (void)::sendto(socket.native_handle(), packet, static_cast<size_t>(n), MSG_DONTWAIT, remote, remote_len);
}

void EndpointImpl::count_half_open(const Conn* conn, const sockaddr* remote) {
  std::string key = addr_key(remote);
  ++half_open_by_addr[key];
  ++half_open;
  half_open_conns.emplace(conn, std::move(key));
  peak_conns = std::max(peak_conns, conns.size());
}

void EndpointImpl::forget_half_open(const Conn* conn) {
  auto it = half_open_conns.find(conn);
  if (it == half_open_conns.end()) return;
  if (auto a = half_open_by_addr.find(it->second); a != half_open_by_addr.end() && --a->second == 0)
    half_open_by_addr.erase(a);
  --half_open;
  half_open_conns.erase(it);
}

void EndpointImpl::handshake_done(const Conn* conn) {
  std::lock_guard lock(mu);
  forget_half_open(conn);
}

void EndpointImpl::after_gone() {
  // The allocator keeps what a burst of connections freed; a flood would
  // leave the host hundreds of MB large. Hand it back once the count has
  // fallen to half of its peak, and by a real amount.
  const size_t now = conns.size();
  const bool burst_over = now == 0 && peak_conns >= 16;
  if (!burst_over && (peak_conns < now + 64 || now > peak_conns / 2)) return;
  peak_conns = now;
  if (trim_pending.exchange(true)) return;
  asio::post(io, [weak = weak_from_this()] {
    trim_memory();
    if (auto ep = weak.lock()) ep->trim_pending = false;
  });
}

}  // namespace quelt::wt

#include "webtransport/conn.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>

#include "base/log.h"

namespace quelt::wt {

namespace {

constexpr size_t kCidLen = 18;
constexpr size_t kMaxUdpPayload = 1452;

Conn* self(void* user_data) { return static_cast<Conn*>(user_data); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->quic(); }

void fill_random(uint8_t* dest, size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

void rand_cb(uint8_t* dest, size_t destlen, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, destlen); }

int recv_stream_data_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t len,
                        void* user_data, void*) {
  return self(user_data)->on_stream_data(flags, id, data, len);
}
int acked_cb(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* user_data, void*) {
  self(user_data)->on_acked(id, offset, len);
  return 0;
}
int stream_close_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t code, void* user_data, void*) {
  self(user_data)->on_stream_close(flags, id, code);
  return 0;
}
int stream_reset_cb(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* user_data, void*) {
  self(user_data)->on_stream_reset(id, code);
  return 0;
}
int extend_stream_data_cb(ngtcp2_conn*, int64_t id, uint64_t, void* user_data, void*) {
  self(user_data)->on_extend_stream_data(id);
  return 0;
}
int extend_streams_cb(ngtcp2_conn*, uint64_t, void* user_data) {
  self(user_data)->on_extend_streams();
  return 0;
}
int recv_datagram_cb(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t len, void* user_data) {
  return self(user_data)->on_datagram(data, len);
}
int handshake_completed_cb(ngtcp2_conn*, void* user_data) { return self(user_data)->on_handshake_completed(); }
int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* user_data) {
  return self(user_data)->on_new_cid(cid, token, cidlen);
}
int remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  self(user_data)->on_remove_cid(cid);
  return 0;
}

ngtcp2_callbacks make_callbacks(Role role) {
  ngtcp2_callbacks cb{};
  if (role == Role::server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.acked_stream_data_offset = acked_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.extend_max_stream_data = extend_stream_data_cb;
  cb.extend_max_local_streams_bidi = extend_streams_cb;
  cb.extend_max_local_streams_uni = extend_streams_cb;
  cb.recv_datagram = recv_datagram_cb;
  cb.handshake_completed = handshake_completed_cb;
  cb.get_new_connection_id = new_cid_cb;
  cb.remove_connection_id = remove_cid_cb;
  return cb;
}

void fill_params(ngtcp2_transport_params& p, const ConnParams& cp) {
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = 4 << 20;
  p.initial_max_stream_data_bidi_remote = 4 << 20;
  p.initial_max_stream_data_uni = 4 << 20;
  p.initial_max_data = 16 << 20;
  p.initial_max_streams_bidi = 128;
  p.initial_max_streams_uni = 128;
  p.max_idle_timeout = static_cast<ngtcp2_duration>(cp.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  p.max_datagram_frame_size = 65535;
  p.active_connection_id_limit = 8;
}

void fill_settings(ngtcp2_settings& s, const ConnParams& cp) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ts();
  s.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  s.max_tx_udp_payload_size = kMaxUdpPayload;
  s.no_pmtud = cp.pmtud ? 0 : 1;
  s.max_window = 64 << 20;
  s.max_stream_window = 16 << 20;
  s.handshake_timeout = static_cast<ngtcp2_duration>(cp.idle_timeout.count()) * NGTCP2_MILLISECONDS;
}

std::string addr_text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
    inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in6->sin6_port));
  }
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

bool is_bidi(int64_t id) { return (id & 0x2) == 0; }
bool is_local(int64_t id, Role role) { return ((id & 0x1) == 1) == (role == Role::server); }

std::string header(const HeaderList& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (n == name) return v;
  return {};
}

}  // namespace

ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

Task<void> Signal::wait() {
  boost::system::error_code ec;
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Conn::Conn(asio::io_context& io, int fd, ConnParams params)
    : strand_(asio::make_strand(io)), timer_(strand_), fd_(fd), params_(params), conn_signal_(strand_) {}

Conn::~Conn() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

std::string Conn::peer_text() const { return addr_text(reinterpret_cast<const sockaddr*>(&remote_)); }

bool Conn::server_init(const ngtcp2_pkt_hd& hd, const sockaddr* local, socklen_t local_len, const sockaddr* remote,
                       socklen_t remote_len, std::shared_ptr<TlsCredentials> creds,
                       std::weak_ptr<EndpointImpl> endpoint) {
  creds_ = std::move(creds);
  endpoint_ = std::move(endpoint);
  std::memcpy(&local_, local, local_len);
  local_len_ = local_len;
  std::memcpy(&remote_, remote, remote_len);
  remote_len_ = remote_len;

  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  fill_random(scid.data, kCidLen);
  ngtcp2_settings settings;
  fill_settings(settings, params_);
  ngtcp2_transport_params tp;
  fill_params(tp, params_);
  tp.original_dcid = hd.dcid;
  tp.stateless_reset_token_present = 1;
  fill_random(tp.stateless_reset_token, sizeof tp.stateless_reset_token);

  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local_), local_len_},
                   {reinterpret_cast<sockaddr*>(&remote_), remote_len_},
                   nullptr};
  const ngtcp2_callbacks cb = make_callbacks(Role::server);
  if (ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &tp, nullptr, this) != 0)
    return false;

  if (gnutls_init(&tls_, GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_AUTO_SEND_TICKET |
                             GNUTLS_NO_END_OF_EARLY_DATA) != 0)
    return false;
  const char* err = nullptr;
  if (gnutls_priority_set_direct(tls_, kQuicPriority, &err) != 0) return false;
  if (ngtcp2_crypto_gnutls_configure_server_session(tls_) != 0) return false;
  ref_.get_conn = get_conn;
  ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &ref_);
  if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, creds_->get()) != 0) return false;
  gnutls_datum_t alpn{const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("h3")), 2};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(params_.keep_alive.count()) *
                                                NGTCP2_MILLISECONDS);
  if (auto ep = endpoint_.lock()) {
    endpoint_register_cid(ep, hd.dcid, shared_from_this());
    endpoint_register_cid(ep, scid, shared_from_this());
  }
  cids_.push_back(hd.dcid);
  cids_.push_back(scid);
  return true;
}

Result<void> Conn::client_init(const sockaddr* local, socklen_t local_len, const sockaddr* remote,
                               socklen_t remote_len, const ClientConfig& config,
                               std::shared_ptr<TlsCredentials> creds) {
  creds_ = std::move(creds);
  client_config_ = config;
  client_request_ = std::make_shared<RequestState>();
  cert_hashes_ = config.cert_hashes;
  server_name_ = config.server_name.empty() ? config.host : config.server_name;
  std::memcpy(&local_, local, local_len);
  local_len_ = local_len;
  std::memcpy(&remote_, remote, remote_len);
  remote_len_ = remote_len;

  ngtcp2_cid scid, dcid;
  scid.datalen = kCidLen;
  fill_random(scid.data, kCidLen);
  dcid.datalen = kCidLen;
  fill_random(dcid.data, kCidLen);
  ngtcp2_settings settings;
  fill_settings(settings, params_);
  settings.handshake_timeout = static_cast<ngtcp2_duration>(config.connect_timeout.count()) * NGTCP2_MILLISECONDS;
  ngtcp2_transport_params tp;
  fill_params(tp, params_);
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local_), local_len_},
                   {reinterpret_cast<sockaddr*>(&remote_), remote_len_},
                   nullptr};
  const ngtcp2_callbacks cb = make_callbacks(Role::client);
  if (int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &tp,
                                      nullptr, this);
      rv != 0)
    return make_error(std::string("QUIC: ") + ngtcp2_strerror(rv));

  if (gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0)
    return make_error("TLS: out of memory");
  const char* err = nullptr;
  if (gnutls_priority_set_direct(tls_, kQuicPriority, &err) != 0) return make_error("TLS: priority");
  if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) return make_error("TLS: QUIC set-up");
  ref_.get_conn = get_conn;
  ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &ref_);
  if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, creds_->get()) != 0) return make_error("TLS: credentials");
  gnutls_datum_t alpn{const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("h3")), 2};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  // No SNI for an address: TLS allows host names only there.
  unsigned char ipbuf[16];
  if (inet_pton(AF_INET, server_name_.c_str(), ipbuf) != 1 && inet_pton(AF_INET6, server_name_.c_str(), ipbuf) != 1)
    gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, server_name_.data(), server_name_.size());
  if (cert_hashes_.empty()) {
    gnutls_session_set_verify_cert(tls_, server_name_.c_str(), 0);
  } else {
    // The certificate is accepted by its hash alone, as browsers do with
    // serverCertificateHashes; the check runs inside the handshake.
    gnutls_session_set_verify_function(tls_, [](gnutls_session_t session) -> int {
      auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
      auto* conn = static_cast<Conn*>(ref->user_data);
      unsigned n = 0;
      const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
      if (!certs || n == 0) return -1;
      std::vector<uint8_t> der(certs[0].data, certs[0].data + certs[0].size);
      const auto digest = sha256(der);
      for (const auto& h : conn->cert_hashes())
        if (h == digest) return 0;
      return -1;
    });
  }
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(params_.keep_alive.count()) *
                                                NGTCP2_MILLISECONDS);
  flush();
  return {};
}

// ---------------------------------------------------------------------------
// Packets, timer, sending.

void Conn::on_packet(const sockaddr* remote, socklen_t remote_len, const uint8_t* data, size_t len,
                     bool flush_after) {
  if (closed_) return;
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local_), local_len_},
                   {const_cast<sockaddr*>(remote), remote_len},
                   nullptr};
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, len, now_ts());
  if (pending_error_) {
    const auto [code, reason] = *pending_error_;
    pending_error_.reset();
    close_connection(code, reason);
    return;
  }
  if (rv != 0) {
    if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_CLOSING) {
      spdlog::debug("WebTransport: connection with {} ended: {}", peer_text(), ngtcp2_strerror(rv));
      teardown(false);
      return;
    }
    spdlog::debug("WebTransport: connection from {} failed: {}", peer_text(), ngtcp2_strerror(rv));
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    if (rv == NGTCP2_ERR_CRYPTO)
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr,
                                                                  0);
    else
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    write_close(ccerr);
    return;
  }
  if (flush_after) flush();
}

void Conn::fail(uint64_t h3_code, std::string reason) {
  if (!pending_error_) pending_error_.emplace(h3_code, std::move(reason));
}

void Conn::close_connection(uint64_t h3_code, std::string_view reason) {
  if (closed_) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, h3_code, reinterpret_cast<const uint8_t*>(reason.data()),
                                                      reason.size());
  write_close(ccerr);
}

void Conn::write_close(const ngtcp2_connection_close_error& ccerr) {
  if (closed_) return;
  spdlog::debug("WebTransport: closing the connection with {} (code {:#x}, type {})", peer_text(), ccerr.error_code,
                static_cast<int>(ccerr.type));
  if (!ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
    uint8_t buf[kMaxUdpPayload];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &ccerr, now_ts());
    if (n > 0) send_packet(buf, static_cast<size_t>(n), ps.path.remote);
  }
  teardown(true);
}

void Conn::teardown(bool) {
  if (closed_) return;
  closed_ = true;
  closed_flag_ = true;
  timer_.cancel();
  auto sessions = sessions_;
  for (auto& [id, ss] : sessions) {
    SessionClose info;
    info.clean = false;
    info.reason = "connection closed";
    end_session(ss, info, false);
  }
  for (auto& [id, s] : streams_) {
    s->gone = true;
    s->signal.notify();
  }
  for (auto& [sid, list] : orphans_)
    for (auto& s : list) s->gone = true;
  orphans_.clear();
  for (auto& d : dgram_out_) d.first->dgram_queued.fetch_sub(1);
  dgram_out_.clear();
  conn_signal_.notify();
  if (on_gone) {
    auto cb = std::move(on_gone);
    on_gone = nullptr;
    cb();
  }
}

void Conn::send_packet(const uint8_t* data, size_t len, const ngtcp2_addr& remote) {
  for (int tries = 0; tries < 2; ++tries) {
    const ssize_t n = ::sendto(fd_, data, len, MSG_DONTWAIT, remote.addr, remote.addrlen);
    if (n >= 0 || errno != EINTR) return;
  }
}

void Conn::update_stats() {
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  rtt_us_ = static_cast<int64_t>(st.smoothed_rtt / NGTCP2_MICROSECONDS);
  const ngtcp2_transport_params* rp = ngtcp2_conn_get_remote_transport_params(conn_);
  if (rp && rp->max_datagram_frame_size > 0 && peer_datagrams_) {
    // Short header: flags, cid, packet number, AEAD tag; then the frame type
    // and its length field.
    const size_t udp = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
    const size_t overhead = 1 + NGTCP2_MAX_CIDLEN + 4 + 16 + 1 + 2;
    size_t room = udp > overhead ? udp - overhead : 0;
    room = std::min<size_t>(room, rp->max_datagram_frame_size - 3);
    max_dgram_ = room;
  }
}

std::shared_ptr<StreamState> Conn::next_sendable() {
  while (!send_list_.empty()) {
    auto s = send_list_.front().lock();
    if (!s || s->closed || s->write_stopped || s->blocked || (s->sent == s->written && (!s->fin_wanted || s->fin_sent))) {
      if (s) s->in_send_list = false;
      send_list_.pop_front();
      continue;
    }
    return s;
  }
  return nullptr;
}

void Conn::flush() {
  if (closed_ || flushing_ || !conn_) return;
  flushing_ = true;
  uint8_t buf[kMaxUdpPayload * 16];
  const size_t max_udp = std::min(ngtcp2_conn_get_max_tx_udp_payload_size(conn_), kMaxUdpPayload);
  const size_t quantum = ngtcp2_conn_get_send_quantum(conn_);
  const size_t max_pkts = std::clamp<size_t>(quantum / max_udp, 1, 64);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const ngtcp2_tstamp ts = now_ts();
  size_t pkts = 0;
  // Packets of one size go out together through GSO.
  size_t batch_len = 0, seg = 0;
  auto flush_batch = [&] {
    if (batch_len == 0) return;
    send_batch(buf, batch_len, seg, ps.path.remote);
    batch_len = 0;
    seg = 0;
  };
  for (;;) {
    uint8_t* dest = buf + batch_len;
    ngtcp2_ssize nwrite = 0;
    if (!dgram_out_.empty()) {
      auto& [ss, bytes] = dgram_out_.front();
      ngtcp2_vec v{bytes.data(), bytes.size()};
      int accepted = 0;
      nwrite = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, dest, max_udp, &accepted,
                                           NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &v, 1, ts);
      if (accepted || nwrite == NGTCP2_ERR_INVALID_ARGUMENT || (nwrite == 0 && !accepted)) {
        ss->dgram_queued.fetch_sub(1);
        dgram_out_.pop_front();
      }
      if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
      if (nwrite == NGTCP2_ERR_INVALID_ARGUMENT) continue;
    } else {
      auto s = next_sendable();
      int64_t sid = -1;
      ngtcp2_vec vec[16];
      size_t nvec = 0;
      uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      if (s) {
        sid = s->id;
        uint64_t off = s->front_offset;
        for (auto& c : s->chunks) {
          const uint64_t end = off + c.size();
          if (end > s->sent && nvec < 16) {
            const size_t skip = s->sent > off ? static_cast<size_t>(s->sent - off) : 0;
            vec[nvec++] = ngtcp2_vec{c.data() + skip, c.size() - skip};
          }
          off = end;
        }
        bool all = true;
        {
          uint64_t total = 0;
          for (size_t i = 0; i < nvec; ++i) total += vec[i].len;
          all = s->sent + total == s->written;
        }
        if (s->fin_wanted && all) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      }
      ngtcp2_ssize ndatalen = -1;
      nwrite = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, dest, max_udp, &ndatalen, flags, sid, vec, nvec, ts);
      if (s && ndatalen >= 0) {
        s->sent += static_cast<uint64_t>(ndatalen);
        if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->written) s->fin_sent = true;
      }
      if (nwrite < 0) {
        if (nwrite == NGTCP2_ERR_WRITE_MORE) {
          // Room left in the packet: rotate so other streams share it.
          if (s && !send_list_.empty()) {
            send_list_.push_back(send_list_.front());
            send_list_.pop_front();
          }
          continue;
        }
        if (s && (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED)) {
          s->blocked = true;
          continue;
        }
        if (s && (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND)) {
          s->write_stopped = true;
          s->signal.notify();
          continue;
        }
        flushing_ = false;
        flush_batch();
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_default(&ccerr);
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, static_cast<int>(nwrite), nullptr, 0);
        write_close(ccerr);
        return;
      }
    }
    if (nwrite <= 0) break;
    const size_t n = static_cast<size_t>(nwrite);
    if (seg != 0 && n > seg) {
      // Only the last packet of a GSO batch may be shorter: send the batch
      // so far and start a new one with this packet.
      send_batch(buf, batch_len, seg, ps.path.remote);
      std::memmove(buf, dest, n);
      batch_len = 0;
      seg = 0;
    }
    if (seg == 0) {
      seg = n;
      batch_len = n;
    } else {
      batch_len += n;
    }
    ++pkts;
    // A shorter packet ends a GSO batch; so does a full buffer.
    if (n < seg || batch_len + max_udp > sizeof buf || pkts >= max_pkts) {
      flush_batch();
      if (pkts >= max_pkts) break;
    }
  }
  flush_batch();
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  update_stats();
  flushing_ = false;
  if (close_after_flush_) {
    close_after_flush_ = false;
    close_connection(kH3NoError, "");
    return;
  }
  arm_timer();
}

void Conn::send_batch(const uint8_t* data, size_t len, size_t seg, const ngtcp2_addr& remote) {
  if (len <= seg) {
    send_packet(data, len, remote);
    return;
  }
  msghdr msg{};
  iovec iov{const_cast<uint8_t*>(data), len};
  msg.msg_name = const_cast<sockaddr*>(remote.addr);
  msg.msg_namelen = remote.addrlen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t gso = static_cast<uint16_t>(seg);
  std::memcpy(CMSG_DATA(cm), &gso, sizeof gso);
  if (::sendmsg(fd_, &msg, MSG_DONTWAIT) >= 0) return;
  // No GSO here (or the kernel refused): one packet at a time.
  for (size_t off = 0; off < len; off += seg) send_packet(data + off, std::min(seg, len - off), remote);
}

void Conn::arm_timer() {
  if (closed_) return;
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  // Re-arming costs a system call, so a pending wait that fires no later
  // than needed is kept; an early wake only finds nothing due.
  if (expiry == UINT64_MAX || (timer_pending_ && armed_expiry_ <= expiry)) return;
  armed_expiry_ = expiry;
  timer_pending_ = true;
  const ngtcp2_tstamp now = now_ts();
  timer_.expires_after(std::chrono::nanoseconds(expiry > now ? expiry - now : 0));
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // replaced by an earlier deadline, or the connection ended
    self->timer_pending_ = false;
    self->on_timer();
  });
}

void Conn::on_timer() {
  if (closed_) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, now_ts());
  if (rv != 0) {
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      if (!handshake_done_ && params_.role == Role::client) client_error_ = "the server did not answer";
      teardown(false);
      return;
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    write_close(ccerr);
    return;
  }
  flush();
}

// ---------------------------------------------------------------------------
// Streams: bookkeeping.

std::shared_ptr<StreamState> Conn::stream(int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<StreamState> Conn::new_stream(int64_t id, StreamKind kind) {
  auto s = std::make_shared<StreamState>(id, kind, strand_);
  streams_[id] = s;
  return s;
}

void Conn::want_send(const std::shared_ptr<StreamState>& s) {
  if (s->in_send_list) return;
  s->in_send_list = true;
  send_list_.push_back(s);
}

void Conn::queue_bytes(const std::shared_ptr<StreamState>& s, std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  s->written += bytes.size();
  s->chunks.push_back(std::move(bytes));
  want_send(s);
}

void Conn::credit(int64_t id, size_t n) {
  if (n == 0 || closed_) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
}

void Conn::abort_stream(int64_t id, uint64_t h3_code) {
  if (closed_) return;
  ngtcp2_conn_shutdown_stream(conn_, id, h3_code);
  if (auto s = stream(id)) {
    s->write_stopped = true;
    s->read_stopped = true;
    s->gone = true;
    s->signal.notify();
  }
}

void Conn::on_acked(int64_t id, uint64_t offset, uint64_t len) {
  auto s = stream(id);
  if (!s) return;
  s->acked = std::max(s->acked, offset + len);
  while (!s->chunks.empty() && s->front_offset + s->chunks.front().size() <= s->acked) {
    s->front_offset += s->chunks.front().size();
    s->chunks.pop_front();
  }
  // Only a writer waiting for room cares about acknowledgements.
  if (s->written - s->acked < kStreamSendWindow) s->signal.notify();
}

void Conn::on_stream_close(uint32_t flags, int64_t id, uint64_t code) {
  auto s = stream(id);
  if (!s) return;
  s->closed = true;
  if (!s->fin && !s->reset && (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) s->reset = code;
  // Closed before our FIN went out: the peer stopped it (or we reset it).
  if (!s->fin_sent) s->write_stopped = true;
  s->signal.notify();
  streams_.erase(id);
  if (s->kind == StreamKind::control) {
    fail(kH3ClosedCriticalStream, "control stream closed");
    return;
  }
  if (s->kind == StreamKind::session) {
    if (auto it = sessions_.find(id); it != sessions_.end()) {
      SessionClose info;
      info.clean = s->fin;
      end_session(it->second, info, false);
    }
  }
  if (s->kind == StreamKind::response && client_request_ && client_request_->status == 0) {
    client_error_ = "the server ended the request without an answer";
    conn_signal_.notify();
  }
}

void Conn::on_stream_reset(int64_t id, uint64_t code) {
  auto s = stream(id);
  if (!s) return;
  s->reset = code;
  s->signal.notify();
  if (s->kind == StreamKind::control) fail(kH3ClosedCriticalStream, "control stream reset");
  if (s->kind == StreamKind::session) {
    if (auto it = sessions_.find(id); it != sessions_.end()) {
      SessionClose info;
      info.clean = false;
      end_session(it->second, info, false);
    }
  }
}

void Conn::on_extend_stream_data(int64_t id) {
  if (auto s = stream(id)) {
    s->blocked = false;
    want_send(s);
  }
}

void Conn::on_extend_streams() { conn_signal_.notify(); }

int Conn::on_new_cid(ngtcp2_cid* cid, uint8_t* token, size_t cidlen) {
  cid->datalen = cidlen;
  fill_random(cid->data, cidlen);
  fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  if (auto ep = endpoint_.lock()) endpoint_register_cid(ep, *cid, shared_from_this());
  cids_.push_back(*cid);
  return 0;
}

void Conn::on_remove_cid(const ngtcp2_cid* cid) {
  if (auto ep = endpoint_.lock()) endpoint_unregister_cid(ep, *cid);
  std::erase_if(cids_, [&](const ngtcp2_cid& c) { return ngtcp2_cid_eq(&c, cid); });
}

// ---------------------------------------------------------------------------
// HTTP/3.

void Conn::send_headers(int64_t id, const HeaderList& headers, bool fin) {
  auto s = stream(id);
  if (!s) return;
  std::vector<uint8_t> frame;
  frame_append(frame, kFrameHeaders, qpack_encode(headers));
  queue_bytes(s, std::move(frame));
  if (fin) s->fin_wanted = true;
}

void Conn::open_control_stream() {
  int64_t id;
  if (ngtcp2_conn_open_uni_stream(conn_, &id, nullptr) != 0) {
    fail(kH3StreamCreationError, "no room for the control stream");
    return;
  }
  auto s = new_stream(id, StreamKind::local_only);
  std::vector<uint8_t> bytes;
  varint_append(bytes, kStreamControl);
  Settings settings = {{kSettingQpackMaxTableCapacity, 0},
                       {kSettingQpackBlockedStreams, 0},
                       {kSettingMaxFieldSectionSize, kMaxHeaderBlock},
                       {kSettingH3Datagram, 1},
                       {kSettingH3DatagramDraft04, 1},
                       {kSettingEnableWebTransport, 1},
                       {kSettingWtMaxSessionsDraft07, params_.max_sessions}};
  if (params_.role == Role::server) settings.insert(settings.begin(), {kSettingEnableConnectProtocol, 1});
  frame_append(bytes, kFrameSettings, settings_payload(settings));
  queue_bytes(s, std::move(bytes));
}

int Conn::on_handshake_completed() {
  spdlog::debug("WebTransport: handshake with {} done", peer_text());
  handshake_done_ = true;
  if (params_.role == Role::server) {
    gnutls_datum_t alpn{};
    if (gnutls_alpn_get_selected_protocol(tls_, &alpn) != 0 || alpn.size != 2 || std::memcmp(alpn.data, "h3", 2) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  if (!params_.raw) open_control_stream();
  conn_signal_.notify();
  return pending_error_ ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
}

int Conn::on_stream_data(uint32_t flags, int64_t id, const uint8_t* data, size_t len) {
  auto s = stream(id);
  if (!s) {
    if (is_local(id, params_.role)) {
      credit(id, len);
      return 0;
    }
    s = new_stream(id, is_bidi(id) ? StreamKind::bidi_pending : StreamKind::uni_pending);
  }
  if (s->read_stopped || s->gone) {
    credit(id, len);
    return 0;
  }
  s->rbuf.insert(s->rbuf.end(), data, data + len);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin = true;
  // H3 framing bytes are credited as they are parsed; application bytes as
  // the application reads them.
  bool again = true;
  while (again && !pending_error_) {
    again = false;
    switch (s->kind) {
      case StreamKind::uni_pending:
        again = process_uni_pending(s);
        break;
      case StreamKind::bidi_pending:
        again = process_bidi_pending(s);
        break;
      case StreamKind::control:
        process_control(s);
        break;
      case StreamKind::request:
        process_request(s);
        break;
      case StreamKind::response:
        process_response(s);
        break;
      case StreamKind::session:
        process_session(s);
        break;
      case StreamKind::discard:
        credit(id, s->readable());
        s->rbuf.clear();
        s->rpos = 0;
        break;
      case StreamKind::wt_data:
        if (s->readable() >= s->want || s->fin) s->signal.notify();
        break;
      case StreamKind::local_only:
        credit(id, s->readable());
        s->rbuf.clear();
        s->rpos = 0;
        break;
    }
  }
  return pending_error_ ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
}

namespace {
// Takes a varint from the unread part of the buffer.
std::optional<uint64_t> take_varint(StreamState& s, size_t& used) {
  auto v = varint_read(std::span<const uint8_t>(s.rbuf).subspan(s.rpos));
  if (!v) return std::nullopt;
  s.rpos += v->size;
  used += v->size;
  return v->value;
}
void compact(StreamState& s) {
  if (s.rpos == s.rbuf.size()) {
    s.rbuf.clear();
    s.rpos = 0;
  } else if (s.rpos > 4096 && s.rpos * 2 > s.rbuf.size()) {
    s.rbuf.erase(s.rbuf.begin(), s.rbuf.begin() + static_cast<std::ptrdiff_t>(s.rpos));
    s.rpos = 0;
  }
}
}  // namespace

bool Conn::process_uni_pending(const std::shared_ptr<StreamState>& s) {
  const size_t start = s->rpos;
  size_t used = 0;
  auto type = take_varint(*s, used);
  if (!type) return false;
  switch (*type) {
    case kStreamControl:
      credit(s->id, used);
      if (peer_control_seen_) {
        fail(kH3StreamCreationError, "second control stream");
        return false;
      }
      peer_control_seen_ = true;
      s->kind = StreamKind::control;
      return true;
    case kStreamQpackEncoder:
    case kStreamQpackDecoder:
      credit(s->id, used);
      s->kind = StreamKind::discard;
      return true;
    case kStreamPush:
      // We never allow pushes: a server may not send them without MAX_PUSH_ID,
      // and a client may not send them at all.
      fail(params_.role == Role::server ? kH3StreamCreationError : kH3IdError, "push stream");
      return false;
    case kStreamWtUni: {
      auto sid = take_varint(*s, used);
      if (!sid) {
        s->rpos = start;
        return false;
      }
      credit(s->id, used);
      s->session_id = static_cast<int64_t>(*sid);
      s->kind = StreamKind::wt_data;
      compact(*s);
      attach_wt_stream(s, false);
      return false;
    }
    default:
      credit(s->id, used + s->readable());
      ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3StreamCreationError);
      s->read_stopped = true;
      s->kind = StreamKind::discard;
      s->rbuf.clear();
      s->rpos = 0;
      return false;
  }
}

bool Conn::process_bidi_pending(const std::shared_ptr<StreamState>& s) {
  const size_t start = s->rpos;
  size_t used = 0;
  auto first = take_varint(*s, used);
  if (!first) return false;
  if (*first == kWtBidiSignal) {
    auto sid = take_varint(*s, used);
    if (!sid) {
      s->rpos = start;
      return false;
    }
    credit(s->id, used);
    s->session_id = static_cast<int64_t>(*sid);
    s->kind = StreamKind::wt_data;
    compact(*s);
    attach_wt_stream(s, true);
    return false;
  }
  s->rpos = start;
  if (params_.role == Role::client) {
    fail(kH3StreamCreationError, "server-initiated request stream");
    return false;
  }
  s->kind = StreamKind::request;
  return true;
}

void Conn::process_control(const std::shared_ptr<StreamState>& s) {
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->length > kMaxControlFrame) {
      fail(kH3ExcessiveLoad, "control frame too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    auto payload = span.subspan(h->header_size, h->length);
    if (!peer_settings_seen_ && h->type != kFrameSettings) {
      fail(kH3MissingSettings, "first control frame is not SETTINGS");
      return;
    }
    switch (h->type) {
      case kFrameSettings: {
        if (peer_settings_seen_) {
          fail(kH3FrameUnexpected, "second SETTINGS");
          return;
        }
        auto settings = settings_parse(payload);
        if (!settings) {
          fail(kH3SettingsError, "malformed SETTINGS");
          return;
        }
        peer_settings_seen_ = true;
        bool connect_protocol = false, wt = false;
        for (auto [id, value] : *settings) {
          if ((id == kSettingH3Datagram || id == kSettingH3DatagramDraft04) && value == 1) peer_datagrams_ = true;
          if (id == kSettingEnableConnectProtocol && value == 1) connect_protocol = true;
          if ((id == kSettingEnableWebTransport && value == 1) || (id == kSettingWtMaxSessionsDraft07 && value > 0))
            wt = true;
          if ((id == kSettingH3Datagram || id == kSettingEnableConnectProtocol) && value > 1) {
            fail(kH3SettingsError, "bad SETTINGS value");
            return;
          }
        }
        conn_signal_.notify();
        if (params_.role == Role::client && !params_.raw && client_request_ && client_request_->stream_id < 0) {
          if (!connect_protocol || !wt) {
            client_error_ = "the server doesn't offer WebTransport";
            conn_signal_.notify();
          } else {
            send_connect();
          }
        }
        break;
      }
      case kFrameData:
      case kFrameHeaders:
      case kFramePushPromise:
        fail(kH3FrameUnexpected, "unexpected frame on the control stream");
        return;
      case kFrameGoaway:
        goaway_ = true;
        break;
      default:
        break;  // MAX_PUSH_ID, CANCEL_PUSH, unknown and reserved frames
    }
    s->rpos += h->header_size + h->length;
    credit(s->id, h->header_size + h->length);
  }
  compact(*s);
  if (s->fin) fail(kH3ClosedCriticalStream, "control stream finished");
}

void Conn::process_request(const std::shared_ptr<StreamState>& s) {
  // Frames after the HEADERS wait (unparsed) until the request is answered.
  if (s->session_id >= 0) return;
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->type == kFrameHeaders && h->length > kMaxHeaderBlock) {
      // Too large to read: answer 431 and stop the peer sending the rest.
      spdlog::debug("WebTransport: request headers from {} too large ({} bytes)", peer_text(), h->length);
      ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3RequestRejected);
      s->read_stopped = true;
      send_headers(s->id, {{":status", "431"}}, true);
      s->kind = StreamKind::discard;
      s->rbuf.clear();
      s->rpos = 0;
      return;
    }
    if (h->type != kFrameHeaders && h->type != kFrameData && h->length > kMaxControlFrame) {
      fail(kH3ExcessiveLoad, "frame too large");
      return;
    }
    switch (h->type) {
      case kFrameData:
        fail(kH3FrameUnexpected, "DATA before HEADERS");
        return;
      case kFrameSettings:
      case kFrameGoaway:
      case kFrameMaxPushId:
      case kFrameCancelPush:
      case kFramePushPromise:
        fail(kH3FrameUnexpected, "control frame on a request stream");
        return;
      default:
        break;
    }
    if (span.size() < h->header_size + h->length) break;
    auto payload = span.subspan(h->header_size, h->length);
    s->rpos += h->header_size + h->length;
    credit(s->id, h->header_size + h->length);
    if (h->type != kFrameHeaders) continue;  // unknown and reserved frames
    auto headers = qpack_decode(payload, kMaxHeaderBlock);
    if (!headers) {
      if (headers.message() == "header block too large") {
        ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3RequestRejected);
        s->read_stopped = true;
        send_headers(s->id, {{":status", "431"}}, true);
        s->kind = StreamKind::discard;
        return;
      }
      fail(kQpackDecompressionFailed, headers.message());
      return;
    }
    deliver_request(s, std::move(*headers));
    return;
  }
  compact(*s);
  if (s->fin && s->session_id < 0 && s->kind == StreamKind::request) {
    // The request ended before its HEADERS were complete.
    abort_stream(s->id, 0x010d /* H3_REQUEST_INCOMPLETE */);
  }
}

void Conn::deliver_request(const std::shared_ptr<StreamState>& s, HeaderList headers) {
  const std::string method = header(headers, ":method");
  const std::string protocol = header(headers, ":protocol");
  const std::string scheme = header(headers, ":scheme");
  const std::string authority = header(headers, ":authority");
  const std::string path = header(headers, ":path");
  // Pseudo-headers come first, once each, from the known set.
  bool regular_seen = false;
  std::map<std::string, int> seen;
  for (const auto& [name, value] : headers) {
    if (!name.empty() && name[0] == ':') {
      if (regular_seen || ++seen[name] > 1 ||
          (name != ":method" && name != ":protocol" && name != ":scheme" && name != ":authority" && name != ":path")) {
        abort_stream(s->id, kH3MessageError);
        return;
      }
    } else {
      regular_seen = true;
      if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        abort_stream(s->id, kH3MessageError);
        return;
      }
    }
  }
  if (method.empty()) {
    abort_stream(s->id, kH3MessageError);
    return;
  }
  if (method != "CONNECT" || protocol != "webtransport") {
    // Plain HTTP/3 requests and other protocols are not served here.
    spdlog::debug("WebTransport: refused {} {} from {}", log_escape(method), log_escape(protocol), peer_text());
    send_headers(s->id, {{":status", method == "CONNECT" ? "501" : "404"}}, true);
    ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3NoError);
    s->read_stopped = true;
    s->kind = StreamKind::discard;
    return;
  }
  if (scheme != "https" || authority.empty() || path.empty() || path[0] != '/') {
    abort_stream(s->id, kH3MessageError);
    return;
  }
  if (!peer_settings_seen_ || !peer_datagrams_ || sessions_.size() >= params_.max_sessions || goaway_) {
    send_headers(s->id, {{":status", "429"}}, true);
    ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3RequestRejected);
    s->read_stopped = true;
    s->kind = StreamKind::discard;
    return;
  }
  auto rs = std::make_shared<RequestState>();
  rs->request.authority = authority;
  rs->request.path = path;
  rs->request.origin = header(headers, "origin");
  rs->request.peer = peer_text();
  rs->stream_id = s->id;
  s->session_id = s->id;  // marks "headers done, waiting for the answer"
  auto ep = endpoint_.lock();
  auto guard = std::shared_ptr<void>(nullptr, [w = weak_from_this(), wrs = std::weak_ptr<RequestState>(rs)](void*) {
    auto c = w.lock();
    auto r = wrs.lock();
    if (!c || !r || static_cast<asio::io_context&>(c->strand().context()).stopped()) return;
    asio::post(c->strand(), [c, r] { c->reject_request(r, 503); });
  });
  if (!ep || !endpoint_offer(ep, IncomingSession(shared_from_this(), rs, guard))) {
    rs->answered = true;
    send_headers(s->id, {{":status", "503"}}, true);
    ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3RequestRejected);
    s->read_stopped = true;
    s->kind = StreamKind::discard;
  }
}

void Conn::send_connect() {
  int64_t id;
  if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) {
    client_error_ = "no room for a request stream";
    conn_signal_.notify();
    return;
  }
  auto s = new_stream(id, StreamKind::response);
  client_request_->stream_id = id;
  const auto& c = client_config_;
  HeaderList h = {{":method", "CONNECT"},
                  {":protocol", "webtransport"},
                  {":scheme", "https"},
                  {":authority", c.authority.empty() ? (c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host) + ":" +
                                                      std::to_string(c.port)
                                                : c.authority},
                  {":path", c.path.empty() ? "/" : c.path}};
  if (!c.origin.empty()) h.emplace_back("origin", c.origin);
  send_headers(id, h, false);
}

void Conn::process_response(const std::shared_ptr<StreamState>& s) {
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->length > kMaxHeaderBlock) {
      fail(kH3ExcessiveLoad, "response headers too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    if (h->type == kFrameData) {
      fail(kH3FrameUnexpected, "DATA before HEADERS");
      return;
    }
    auto payload = span.subspan(h->header_size, h->length);
    s->rpos += h->header_size + h->length;
    credit(s->id, h->header_size + h->length);
    if (h->type != kFrameHeaders) continue;
    auto headers = qpack_decode(payload, kMaxHeaderBlock);
    if (!headers) {
      fail(kQpackDecompressionFailed, headers.message());
      return;
    }
    const std::string status = header(*headers, ":status");
    int code = 0;
    for (char c : status) code = (c >= '0' && c <= '9' && code < 1000) ? code * 10 + (c - '0') : 1000;
    if (code < 100 || code > 599) {
      fail(kH3MessageError, "bad :status");
      return;
    }
    if (code < 200) continue;  // interim answers
    client_request_->status = code;
    if (code >= 200 && code < 300) {
      auto ss = std::make_shared<SessionState>(s->id, strand_);
      ss->peer = peer_text();
      sessions_[s->id] = ss;
      client_session_ = ss;
      s->kind = StreamKind::session;
      s->session_id = s->id;
      if (auto it = orphans_.find(s->id); it != orphans_.end()) {
        for (auto& o : it->second) {
          orphan_count_--;
          attach_wt_stream(o, is_bidi(o->id));
        }
        orphans_.erase(s->id);
      }
      compact(*s);
      process_session(s);
    } else {
      s->kind = StreamKind::discard;
      credit(s->id, s->readable());
      s->rbuf.clear();
      s->rpos = 0;
    }
    conn_signal_.notify();
    return;
  }
  compact(*s);
}

void Conn::process_session(const std::shared_ptr<StreamState>& s) {
  auto it = sessions_.find(s->id);
  std::shared_ptr<SessionState> ss = it == sessions_.end() ? nullptr : it->second;
  for (;;) {
    if (s->data_left > 0) {
      const size_t n = std::min<size_t>(s->data_left, s->readable());
      if (n == 0) break;
      s->capsules.insert(s->capsules.end(), s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos),
                         s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos + n));
      s->rpos += n;
      s->data_left -= n;
      credit(s->id, n);
      continue;
    }
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->type == kFrameData) {
      s->rpos += h->header_size;
      credit(s->id, h->header_size);
      s->data_left = h->length;
      continue;
    }
    if (h->length > kMaxControlFrame) {
      fail(kH3ExcessiveLoad, "frame too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    if (h->type == kFrameSettings || h->type == kFrameGoaway || h->type == kFrameMaxPushId ||
        h->type == kFrameCancelPush || h->type == kFramePushPromise) {
      fail(kH3FrameUnexpected, "control frame on a session stream");
      return;
    }
    s->rpos += h->header_size + h->length;
    credit(s->id, h->header_size + h->length);  // trailers and unknown frames
  }
  compact(*s);
  if (s->capsules.size() > 64 * 1024) {
    fail(kH3ExcessiveLoad, "capsule too large");
    return;
  }
  // Capsules.
  size_t pos = 0;
  for (;;) {
    auto cspan = std::span<const uint8_t>(s->capsules).subspan(pos);
    auto h = tlv_header_read(cspan);
    if (!h || cspan.size() < h->header_size + h->length) break;
    auto payload = cspan.subspan(h->header_size, h->length);
    pos += h->header_size + h->length;
    if (h->type == kCapsuleCloseSession && ss && !ss->closed) {
      auto info = close_capsule_parse(payload);
      if (!info) {
        abort_stream(s->id, kH3MessageError);
        SessionClose bad;
        bad.clean = false;
        end_session(ss, bad, false);
        return;
      }
      SessionClose c;
      c.code = info->code;
      c.reason = std::move(info->reason);
      end_session(ss, c, false);
      // Our side of the CONNECT stream ends too.
      s->fin_wanted = true;
      want_send(s);
    }
  }
  s->capsules.erase(s->capsules.begin(), s->capsules.begin() + static_cast<std::ptrdiff_t>(pos));
  if (s->fin && ss && !ss->closed) {
    SessionClose c;
    end_session(ss, c, false);
    s->fin_wanted = true;
    want_send(s);
  }
}

void Conn::attach_wt_stream(const std::shared_ptr<StreamState>& s, bool bidi) {
  auto it = sessions_.find(s->session_id);
  if (it == sessions_.end()) {
    // The stream may overtake its session's CONNECT (or the server's answer);
    // keep a few until then.
    auto req = stream(s->session_id);
    const bool may_come = (req && (req->kind == StreamKind::request || req->kind == StreamKind::response)) ||
                          (!req && params_.role == Role::server && is_bidi(s->session_id) &&
                           !is_local(s->session_id, params_.role));
    if (!may_come || orphan_count_ >= kMaxPendingStreams) {
      abort_stream(s->id, kWtBufferedStreamRejected);
      return;
    }
    orphans_[s->session_id].push_back(s);
    orphan_count_++;
    return;
  }
  auto& ss = it->second;
  s->session = ss;
  ss->streams.push_back(s);
  std::erase_if(ss->streams, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  (bidi ? ss->bidi_in : ss->uni_in).push_back(s);
  ss->signal.notify();
}

void Conn::end_session(const std::shared_ptr<SessionState>& ss, SessionClose info, bool send_capsule) {
  if (ss->closed) return;
  ss->closed = true;
  ss->closed_flag = true;
  ss->close_info = std::move(info);
  if (send_capsule && !closed_) {
    if (auto s = stream(ss->id)) {
      std::vector<uint8_t> frame;
      frame_append(frame, kFrameData, close_capsule(ss->close_info.code, ss->close_info.reason));
      queue_bytes(s, std::move(frame));
      s->fin_wanted = true;
      want_send(s);
    }
  }
  for (auto& w : ss->streams) {
    if (auto s = w.lock()) {
      if (!closed_ && !s->closed) {
        if (!s->fin_sent && !s->write_stopped && (is_bidi(s->id) || is_local(s->id, params_.role)))
          ngtcp2_conn_shutdown_stream_write(conn_, s->id, kWtSessionGone);
        if (!s->fin && !s->read_stopped && (is_bidi(s->id) || !is_local(s->id, params_.role)))
          ngtcp2_conn_shutdown_stream_read(conn_, s->id, kWtSessionGone);
      }
      s->gone = true;
      s->signal.notify();
    }
  }
  for (auto& s : ss->bidi_in) s->gone = true;
  for (auto& s : ss->uni_in) s->gone = true;
  ss->bidi_in.clear();
  ss->uni_in.clear();
  ss->datagrams.clear();
  ss->signal.notify();
  sessions_.erase(ss->id);
  // A client connection carries one session: it ends with it.
  if (params_.role == Role::client && !closed_) close_after_flush_ = true;
}

int Conn::on_datagram(const uint8_t* data, size_t len) {
  auto q = varint_read(std::span<const uint8_t>(data, len));
  if (!q) {
    fail(kH3DatagramError, "datagram without a prefix");
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  auto it = sessions_.find(static_cast<int64_t>(q->value * 4));
  if (it == sessions_.end()) return 0;  // a session that ended or never was
  auto& ss = it->second;
  if (ss->datagrams.size() >= kDatagramInboxCapacity) return 0;
  ss->datagrams.emplace_back(data + q->size, data + len);
  ss->signal.notify();
  return 0;
}

// ---------------------------------------------------------------------------
// Operations behind the handles; all on the strand.

namespace {
std::string stream_error(const StreamState& s) {
  if (s.reset) {
    if (auto code = wt_error_from_h3(*s.reset)) return "stream reset by the peer (code " + std::to_string(*code) + ")";
    if (*s.reset == kWtSessionGone) return "session closed";
    return "stream reset by the peer";
  }
  return "session closed";
}
}  // namespace

Task<Result<Chunk>> Conn::read_some(std::shared_ptr<StreamState> s, size_t max) {
  for (;;) {
    if (s->readable() > 0 && max > 0) {
      const size_t n = std::min(max, s->readable());
      Chunk c;
      c.bytes.assign(s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos),
                     s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos + n));
      s->rpos += n;
      compact(*s);
      c.fin = s->fin && s->readable() == 0 && !s->reset;
      credit(s->id, n);
      flush();
      co_return c;
    }
    if (s->reset) co_return make_error(stream_error(*s));
    if (s->fin) co_return Chunk{{}, true};
    if (s->gone || closed_ || s->read_stopped) co_return make_error(stream_error(*s));
    if (max == 0) co_return Chunk{};
    co_await s->signal.wait();
  }
}

Task<Result<std::vector<uint8_t>>> Conn::read_exact(std::shared_ptr<StreamState> s, size_t n) {
  // Bytes are taken (and credited to the peer) as they come, so that a read
  // longer than the flow-control window still completes.
  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(n, 1 << 20));
  for (;;) {
    const size_t take = std::min(n - out.size(), s->readable());
    if (take > 0) {
      out.insert(out.end(), s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos),
                 s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos + take));
      s->rpos += take;
      compact(*s);
      credit(s->id, take);
      flush();
    }
    if (out.size() == n) co_return out;
    if (s->reset) co_return make_error(stream_error(*s));
    if (s->fin)
      co_return make_error("stream ended after " + std::to_string(out.size()) + " of " + std::to_string(n) +
                           " bytes");
    if (s->gone || closed_ || s->read_stopped) co_return make_error(stream_error(*s));
    s->want = std::min<size_t>(n - out.size(), 256 << 10);
    co_await s->signal.wait();
    s->want = 1;
  }
}

void Conn::stop_reading(std::shared_ptr<StreamState> s, uint32_t code) {
  if (closed_ || s->closed || s->read_stopped) return;
  s->read_stopped = true;
  credit(s->id, s->readable());
  s->rbuf.clear();
  s->rpos = 0;
  ngtcp2_conn_shutdown_stream_read(conn_, s->id, wt_error_to_h3(code));
  s->signal.notify();
  flush();
}

Task<Result<void>> Conn::write(std::shared_ptr<StreamState> s, std::vector<uint8_t> bytes) {
  for (;;) {
    if (closed_ || s->gone) co_return make_error("session closed");
    if (s->write_stopped) co_return make_error("stream stopped by the peer");
    if (s->fin_wanted) co_return make_error("stream already finished");
    if (s->written - s->acked < kStreamSendWindow) break;
    co_await s->signal.wait();
  }
  queue_bytes(s, std::move(bytes));
  flush();
  co_return Result<void>{};
}

Task<Result<void>> Conn::finish(std::shared_ptr<StreamState> s) {
  if (closed_ || s->gone) co_return make_error("session closed");
  if (s->write_stopped) co_return make_error("stream stopped by the peer");
  if (!s->fin_wanted) {
    s->fin_wanted = true;
    want_send(s);
    flush();
  }
  co_return Result<void>{};
}

void Conn::reset_stream(std::shared_ptr<StreamState> s, uint32_t code) {
  if (closed_ || s->closed || s->write_stopped || s->fin_sent) return;
  s->write_stopped = true;
  ngtcp2_conn_shutdown_stream_write(conn_, s->id, wt_error_to_h3(code));
  s->signal.notify();
  flush();
}

Task<Result<std::vector<uint8_t>>> Conn::recv_datagram(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (!ss->datagrams.empty()) {
      auto d = std::move(ss->datagrams.front());
      ss->datagrams.pop_front();
      co_return d;
    }
    if (ss->closed || closed_) co_return make_error("session closed");
    co_await ss->signal.wait();
  }
}

Task<Result<BidiStream>> Conn::accept_bidi(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (!ss->bidi_in.empty()) {
      auto s = ss->bidi_in.front();
      ss->bidi_in.pop_front();
      co_return BidiStream{SendStream(shared_from_this(), s), RecvStream(shared_from_this(), s)};
    }
    if (ss->closed || closed_) co_return make_error("session closed");
    co_await ss->signal.wait();
  }
}

Task<Result<RecvStream>> Conn::accept_uni(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (!ss->uni_in.empty()) {
      auto s = ss->uni_in.front();
      ss->uni_in.pop_front();
      co_return RecvStream(shared_from_this(), s);
    }
    if (ss->closed || closed_) co_return make_error("session closed");
    co_await ss->signal.wait();
  }
}

Result<std::shared_ptr<StreamState>> Conn::open_local(bool bidi, const std::shared_ptr<SessionState>& ss) {
  int64_t id;
  const int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return make_error("blocked");
  if (rv != 0) return make_error(std::string("can't open a stream: ") + ngtcp2_strerror(rv));
  auto s = new_stream(id, StreamKind::wt_data);
  s->session_id = ss->id;
  s->session = ss;
  ss->streams.push_back(s);
  std::erase_if(ss->streams, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  std::vector<uint8_t> head;
  varint_append(head, bidi ? kWtBidiSignal : kStreamWtUni);
  varint_append(head, static_cast<uint64_t>(ss->id));
  queue_bytes(s, std::move(head));
  return s;
}

Task<Result<SendStream>> Conn::open_uni(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (ss->closed || closed_) co_return make_error("session closed");
    auto s = open_local(false, ss);
    if (s) {
      flush();
      co_return SendStream(shared_from_this(), *s);
    }
    if (s.message() != "blocked") co_return s.error();
    co_await conn_signal_.wait();
  }
}

Task<Result<BidiStream>> Conn::open_bidi(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (ss->closed || closed_) co_return make_error("session closed");
    auto s = open_local(true, ss);
    if (s) {
      flush();
      co_return BidiStream{SendStream(shared_from_this(), *s), RecvStream(shared_from_this(), *s)};
    }
    if (s.message() != "blocked") co_return s.error();
    co_await conn_signal_.wait();
  }
}

void Conn::queue_datagram(std::shared_ptr<SessionState> ss, std::vector<uint8_t> payload) {
  if (ss->closed || closed_) {
    ss->dgram_queued.fetch_sub(1);
    return;
  }
  std::vector<uint8_t> d;
  d.reserve(payload.size() + 8);
  varint_append(d, static_cast<uint64_t>(ss->id / 4));
  d.insert(d.end(), payload.begin(), payload.end());
  dgram_out_.emplace_back(ss, std::move(d));
  flush();
}

void Conn::close_session(std::shared_ptr<SessionState> ss, uint32_t code, std::string reason) {
  if (ss->closed || closed_) return;
  if (reason.size() > kMaxCloseReason) reason.resize(kMaxCloseReason);
  SessionClose info;
  info.code = code;
  info.reason = std::move(reason);
  end_session(ss, std::move(info), true);
  flush();
}

Task<SessionClose> Conn::session_closed(std::shared_ptr<SessionState> ss) {
  while (!ss->closed) co_await ss->signal.wait();
  co_return ss->close_info;
}

Task<Result<Session>> Conn::accept_request(std::shared_ptr<RequestState> rs) {
  if (rs->answered) co_return make_error("request already answered");
  rs->answered = true;
  auto s = stream(rs->stream_id);
  if (closed_ || !s || s->reset || s->gone) co_return make_error("the request was withdrawn");
  auto ss = std::make_shared<SessionState>(rs->stream_id, strand_);
  ss->peer = rs->request.peer;
  sessions_[ss->id] = ss;
  send_headers(s->id, {{":status", "200"}, {"sec-webtransport-http3-draft", "draft02"}}, false);
  s->kind = StreamKind::session;
  if (auto it = orphans_.find(ss->id); it != orphans_.end()) {
    for (auto& o : it->second) {
      orphan_count_--;
      attach_wt_stream(o, is_bidi(o->id));
    }
    orphans_.erase(ss->id);
  }
  process_session(s);
  if (pending_error_) {
    const auto [code, reason] = *pending_error_;
    pending_error_.reset();
    close_connection(code, reason);
    co_return make_error("connection failed");
  }
  flush();
  co_return make_session(ss);
}

void Conn::reject_request(std::shared_ptr<RequestState> rs, int status) {
  if (rs->answered || closed_) return;
  rs->answered = true;
  auto s = stream(rs->stream_id);
  if (!s) return;
  send_headers(s->id, {{":status", std::to_string(status)}}, true);
  if (!s->fin) ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3NoError);
  s->read_stopped = true;
  s->kind = StreamKind::discard;
  for (auto& o : orphans_[s->id]) {
    orphan_count_--;
    abort_stream(o->id, kWtSessionGone);
  }
  orphans_.erase(s->id);
  flush();
}

Task<Result<Session>> Conn::client_session() {
  for (;;) {
    if (client_error_) co_return make_error(*client_error_);
    if (client_request_->status >= 200) {
      if (client_request_->status >= 300) {
        const int status = client_request_->status;
        close_connection(kH3NoError, "");
        co_return make_error("the server answered " + std::to_string(status));
      }
      // Given even when the server already ended it, so that its close shows.
      if (!client_session_) co_return make_error("session closed");
      co_return make_session(client_session_);
    }
    if (closed_) co_return make_error(handshake_done_ ? "connection closed" : "the handshake failed");
    co_await conn_signal_.wait();
  }
}

Session Conn::make_session(const std::shared_ptr<SessionState>& ss) {
  auto owner = ss->owner.lock();
  if (!owner) {
    // Weak captures only: the state keeps a weak reference to this owner, and
    // the deleter lives as long as that reference.
    owner = std::shared_ptr<void>(nullptr, [w = weak_from_this(), wss = std::weak_ptr<SessionState>(ss)](void*) {
      auto c = w.lock();
      auto s = wss.lock();
      // A runtime that is shutting down runs nothing more; it drops the connection anyway.
      if (!c || !s || static_cast<asio::io_context&>(c->strand().context()).stopped()) return;
      asio::post(c->strand(), [c, s] { c->close_session(s, 0, ""); });
    });
    ss->owner = owner;
  }
  return Session(shared_from_this(), ss, owner);
}

Result<std::shared_ptr<StreamState>> Conn::raw_open(bool bidi, std::vector<uint8_t> bytes, bool fin) {
  if (closed_) return make_error("connection closed");
  int64_t id;
  const int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  if (rv != 0) return make_error(ngtcp2_strerror(rv));
  auto s = new_stream(id, StreamKind::wt_data);
  queue_bytes(s, std::move(bytes));
  if (fin) s->fin_wanted = true;
  want_send(s);
  flush();
  return s;
}

Task<bool> Conn::raw_ready() {
  while (!closed_ && !peer_settings_seen_) co_await conn_signal_.wait();
  co_return !closed_;
}

Task<void> Conn::raw_wait_closed() {
  while (!closed_) co_await conn_signal_.wait();
}

std::optional<uint64_t> Conn::peer_close_code() {
  if (!conn_) return std::nullopt;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
  if (ccerr.type != NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) return std::nullopt;
  return ccerr.error_code;
}

}  // namespace quelt::wt

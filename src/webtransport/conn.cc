// Connection set-up: the ngtcp2 callback table, transport parameters, the
// TLS session of either role, the end of the handshake, and the connection
// ids we hand out.
#include "webtransport/conn.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <spdlog/spdlog.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>

#include "base/ip.h"
#include "base/memory.h"
#include "webtransport/conn_util.h"

namespace quelt::wt {

namespace {

Conn* self(void* user_data) { return static_cast<Conn*>(user_data); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->quic(); }

void fill_random(uint8_t* dest, size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

void rand_cb(uint8_t* dest, size_t destlen, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, destlen); }

int recv_stream_data_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t len,
                        void* user_data, void*) {
  self(user_data)->note_rx_other();
  return self(user_data)->on_stream_data(flags, id, data, len);
}
int acked_cb(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* user_data, void*) {
  self(user_data)->note_rx_other();
  self(user_data)->on_acked(id, offset, len);
  return 0;
}
int stream_close_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t code, void* user_data, void*) {
  self(user_data)->note_rx_other();
  self(user_data)->on_stream_close(flags, id, code);
  return 0;
}
int stream_reset_cb(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* user_data, void*) {
  self(user_data)->note_rx_other();
  self(user_data)->on_stream_reset(id, code);
  return 0;
}
int extend_stream_data_cb(ngtcp2_conn*, int64_t id, uint64_t, void* user_data, void*) {
  self(user_data)->note_rx_other();
  self(user_data)->on_extend_stream_data(id);
  return 0;
}
int extend_streams_cb(ngtcp2_conn*, uint64_t, void* user_data) {
  self(user_data)->note_rx_other();
  self(user_data)->on_extend_streams();
  return 0;
}
int recv_datagram_cb(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t len, void* user_data) {
  self(user_data)->note_rx_datagram();
  return self(user_data)->sessions().on_datagram(data, len);
}
int handshake_completed_cb(ngtcp2_conn*, void* user_data) {
  self(user_data)->note_rx_other();
  return self(user_data)->on_handshake_completed();
}
int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* user_data) {
  return self(user_data)->on_new_cid(cid, token, cidlen);
}
int remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  self(user_data)->note_rx_other();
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
  s.handshake_timeout =
      static_cast<ngtcp2_duration>(std::min(cp.handshake_timeout, cp.idle_timeout).count()) * NGTCP2_MILLISECONDS;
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
    : strand_(asio::make_strand(io)), timer_(strand_), fd_(fd), params_(params), conn_signal_(strand_) {
  hold_freed_memory();
}

Conn::~Conn() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

std::string Conn::peer_text() const { return addr_text(reinterpret_cast<const sockaddr*>(&remote_)); }

bool Conn::server_init(const ngtcp2_pkt_hd& hd, const ngtcp2_cid* odcid, const sockaddr* local, socklen_t local_len,
                       const sockaddr* remote, socklen_t remote_len, std::shared_ptr<TlsCredentials> creds,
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
  if (odcid) {
    // The client proved its address with our Retry token.
    tp.original_dcid = *odcid;
    tp.retry_scid = hd.dcid;
    tp.retry_scid_present = 1;
    settings.token = hd.token;
  } else {
    tp.original_dcid = hd.dcid;
  }
  tp.stateless_reset_token_present = 1;
  fill_random(tp.stateless_reset_token, sizeof tp.stateless_reset_token);

  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local_), local_len_},
                   {reinterpret_cast<sockaddr*>(&remote_), remote_len_},
                   nullptr};
  const ngtcp2_callbacks cb = make_callbacks(Role::server);
  if (ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &tp, nullptr, this) != 0)
    return false;

  if (!tls_init(GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA))
    return false;
  tls_attach();
  if (auto ep = endpoint_.lock()) {
    endpoint_register_cid(ep, hd.dcid, shared_from_this());
    endpoint_register_cid(ep, scid, shared_from_this());
  }
  cids_.push_back(hd.dcid);
  cids_.push_back(scid);
  return true;
}

Result<void> Conn::client_init(const sockaddr* local, socklen_t local_len, const sockaddr* remote, socklen_t remote_len,
                               const ClientConfig& config, std::shared_ptr<TlsCredentials> creds) {
  creds_ = std::move(creds);
  h3_.set_client(config);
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
  if (int rv =
          ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &tp, nullptr, this);
      rv != 0)
    return make_error(std::string("QUIC: ") + ngtcp2_strerror(rv));

  if (auto tls = tls_init(GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA); !tls) return tls;
  // No SNI for an address: TLS allows host names only there.
  if (!ip_parse(server_name_)) gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, server_name_.data(), server_name_.size());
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
      for (const auto& h : conn->cert_hashes_)
        if (h == digest) return 0;
      return -1;
    });
  }
  tls_attach();
  flush();
  return {};
}

Result<void> Conn::tls_init(unsigned flags) {
  if (gnutls_init(&tls_, flags) != 0) return make_error("TLS: out of memory");
  const char* err = nullptr;
  if (gnutls_priority_set_direct(tls_, kQuicPriority, &err) != 0) return make_error("TLS: priority");
  const int setup = params_.role == Role::server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
                                                 : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (setup != 0) return make_error("TLS: QUIC set-up");
  ref_.get_conn = get_conn;
  ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &ref_);
  if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, creds_->get()) != 0) return make_error("TLS: credentials");
  gnutls_datum_t alpn{const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("h3")), 2};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  return {};
}

void Conn::tls_attach() {
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  ngtcp2_conn_set_keep_alive_timeout(conn_,
                                     static_cast<ngtcp2_duration>(params_.keep_alive.count()) * NGTCP2_MILLISECONDS);
}

int Conn::on_handshake_completed() {
  spdlog::debug("WebTransport: handshake with {} done", peer_text());
  handshake_done_ = true;
  if (params_.role == Role::server) {
    gnutls_datum_t alpn{};
    if (gnutls_alpn_get_selected_protocol(tls_, &alpn) != 0 || alpn.size != 2 || std::memcmp(alpn.data, "h3", 2) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  if (on_established) {
    auto cb = std::move(on_established);
    on_established = nullptr;
    cb();
  }
  if (!params_.raw) h3_.open_control_stream();
  conn_signal_.notify();
  return pending_error_ ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
}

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

}  // namespace quelt::wt

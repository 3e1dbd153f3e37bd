// Test peer: a handshake flood. Sends the first flight (one real, correctly
// encrypted Initial packet with the ClientHello) of many client connections
// that never go on, from one UDP socket on loopback.
// Usage: webtransport_flood <port> <count> [sources] [forged]
// With sources above 1, packets come from 127.0.1.1 onwards in turn.
// With "forged", each Initial carries a made-up Retry token.
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Client {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  gnutls_certificate_credentials_t creds = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  ~Client() {
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
  }
};

ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
  cid->datalen = cidlen;
  gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen);
  gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Client*>(ref->user_data)->conn; }

// One Initial packet of a fresh client connection into buf; its length, or 0.
size_t first_flight(gnutls_certificate_credentials_t creds, const sockaddr_in& local, const sockaddr_in& remote,
                    bool forged, uint8_t* buf, size_t cap) {
  Client c;
  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
  ngtcp2_cid dcid, scid;
  dcid.datalen = scid.datalen = 18;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  uint8_t token[64];
  if (forged) {
    gnutls_rnd(GNUTLS_RND_RANDOM, token, sizeof token);
    token[0] = NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY;
    settings.token = ngtcp2_vec{token, sizeof token};
  }
  ngtcp2_transport_params tp;
  ngtcp2_transport_params_default(&tp);
  tp.initial_max_streams_bidi = 16;
  tp.initial_max_streams_uni = 16;
  tp.initial_max_data = 1 << 20;
  ngtcp2_path path{{const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&local)), sizeof local},
                   {const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&remote)), sizeof remote},
                   nullptr};
  if (ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &tp, nullptr, &c) != 0)
    return 0;
  if (gnutls_init(&c.tls, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0) return 0;
  if (gnutls_priority_set_direct(c.tls,
                                 "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
                                 "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1",
                                 nullptr) != 0)
    return 0;
  if (ngtcp2_crypto_gnutls_configure_client_session(c.tls) != 0) return 0;
  c.ref.get_conn = get_conn;
  c.ref.user_data = &c;
  gnutls_session_set_ptr(c.tls, &c.ref);
  gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, creds);
  gnutls_datum_t alpn{const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("h3")), 2};
  gnutls_alpn_set_protocols(c.tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  const ngtcp2_ssize n = ngtcp2_conn_write_pkt(c.conn, &ps.path, nullptr, buf, cap, now_ts());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <count> [sources] [forged]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  const int sources = argc > 3 ? std::atoi(argv[3]) : 1;
  const bool forged = argc > 4 && std::string(argv[4]) == "forged";
  if (sources < 1 || sources > 250) return 2;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  // One socket per source address: 127.0.0.1 alone, or 127.0.1.1 onwards.
  std::vector<int> fds;
  std::vector<sockaddr_in> locals;
  for (int i = 0; i < sources; ++i) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const std::string addr = sources == 1 ? "127.0.0.1" : "127.0.1." + std::to_string(i + 1);
    inet_pton(AF_INET, addr.c_str(), &local.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    socklen_t len = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
      std::perror("socket");
      return 1;
    }
    fds.push_back(fd);
    locals.push_back(local);
  }
  gnutls_certificate_credentials_t creds;
  gnutls_certificate_allocate_credentials(&creds);
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const size_t k = static_cast<size_t>(i % sources);
    uint8_t buf[1500];
    const size_t n = first_flight(creds, locals[k], remote, forged, buf, sizeof buf);
    if (n == 0) continue;
    if (::sendto(fds[k], buf, n, 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == static_cast<ssize_t>(n)) {
      ++sent;
      bytes += n;
    }
    // Short pauses keep the receiver's socket buffer from overflowing, so
    // nearly every packet reaches the server.
    if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gnutls_certificate_free_credentials(creds);
  for (int fd : fds) ::close(fd);
  std::printf("sent %d Initial packets, %zu bytes, from %d addresses in %.2f s\n", sent, bytes, sources, secs);
  return sent > 0 ? 0 : 1;
}

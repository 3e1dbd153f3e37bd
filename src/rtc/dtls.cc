#include "rtc/dtls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

namespace quelt::rtc {

namespace {

constexpr long kMtu = 1200;

std::string ssl_error_text() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown OpenSSL error" : out;
}

const EVP_MD* digest_named(std::string_view name) {
  if (name == "sha-1") return EVP_sha1();
  if (name == "sha-224") return EVP_sha224();
  if (name == "sha-256") return EVP_sha256();
  if (name == "sha-384") return EVP_sha384();
  if (name == "sha-512") return EVP_sha512();
  return nullptr;
}

}  // namespace

struct DtlsCertificate::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

DtlsCertificate::~DtlsCertificate() = default;
X509* DtlsCertificate::x509() const { return impl_->cert; }
EVP_PKEY* DtlsCertificate::private_key() const { return impl_->key; }

Result<std::shared_ptr<DtlsCertificate>> DtlsCertificate::generate() {
  std::shared_ptr<DtlsCertificate> c(new DtlsCertificate());
  c->impl_ = std::make_unique<Impl>();
  Impl& i = *c->impl_;
  i.key = EVP_EC_gen("P-256");
  if (!i.key) return make_error("making the DTLS key failed: " + ssl_error_text());
  i.cert = X509_new();
  if (!i.cert) return make_error("X509_new failed");
  X509_set_version(i.cert, 2);
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return make_error("no system randomness");
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(i.cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(i.cert), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(i.cert), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(i.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quelt"), -1, -1, 0);
  X509_set_issuer_name(i.cert, name);
  X509_set_pubkey(i.cert, i.key);
  if (X509_sign(i.cert, i.key, EVP_sha256()) <= 0) return make_error("signing the DTLS certificate failed");
  return c;
}

Fingerprint DtlsCertificate::fingerprint() const {
  Fingerprint f;
  f.algorithm = "sha-256";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(impl_->cert, EVP_sha256(), md, &n);
  f.bytes.assign(md, md + n);
  return f;
}

std::optional<std::vector<uint8_t>> certificate_digest(std::string_view algorithm, std::span<const uint8_t> der) {
  const EVP_MD* md = digest_named(algorithm);
  if (!md) return std::nullopt;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(der.data(), der.size(), out, &n, md, nullptr) != 1) return std::nullopt;
  return std::vector<uint8_t>(out, out + n);
}

struct DtlsTransport::Impl {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;  // owned by ssl
  std::shared_ptr<DtlsCertificate> certificate;
  Fingerprint expected;
  bool fingerprint_ok = false;
  std::string fingerprint_fault;
  DtlsTransport* owner = nullptr;
  void owner_send(std::span<const uint8_t> d);
  ~Impl() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
};

namespace {

// A BIO whose every write is one datagram handed to the transport's send.
BIO_METHOD* datagram_method() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quelt-dtls-out");
    BIO_meth_set_write(method, [](BIO* b, const char* data, int len) -> int {
      auto* t = static_cast<DtlsTransport::Impl*>(BIO_get_data(b));
      if (t && t->owner) t->owner_send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), size_t(len)));
      return len;
    });
    BIO_meth_set_ctrl(method, [](BIO*, int cmd, long, void*) -> long {
      switch (cmd) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_DGRAM_QUERY_MTU:
        case BIO_CTRL_DGRAM_GET_FALLBACK_MTU: return kMtu;
        default: return 0;
      }
    });
    BIO_meth_set_create(method, [](BIO* b) -> int {
      BIO_set_init(b, 1);
      return 1;
    });
    return method;
  }();
  return m;
}

int ex_index() {
  static const int i = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return i;
}

// Self-signed is expected; what counts is that the certificate hashes to
// the offer's fingerprint.
int verify_peer(int, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* t = static_cast<DtlsTransport::Impl*>(SSL_get_ex_data(ssl, ex_index()));
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return 0;
  auto digest = certificate_digest(t->expected.algorithm, std::span<const uint8_t>(der, size_t(len)));
  OPENSSL_free(der);
  if (!digest) {
    t->fingerprint_fault = "the offer's fingerprint uses an unknown hash " + t->expected.algorithm;
    return 0;
  }
  if (*digest != t->expected.bytes) {
    t->fingerprint_fault = "the peer's certificate doesn't match the offer's fingerprint";
    return 0;
  }
  t->fingerprint_ok = true;
  return 1;
}

}  // namespace

Result<std::unique_ptr<DtlsTransport>> DtlsTransport::create(std::shared_ptr<DtlsCertificate> certificate,
                                                             Fingerprint expected, Callbacks callbacks, Role role) {
  std::unique_ptr<DtlsTransport> t(new DtlsTransport());
  t->cb_ = std::move(callbacks);
  t->role_ = role;
  t->impl_ = std::make_unique<Impl>();
  Impl& i = *t->impl_;
  i.owner = t.get();
  i.certificate = std::move(certificate);
  i.expected = std::move(expected);
  i.ctx = SSL_CTX_new(role == Role::kClient ? DTLS_client_method() : DTLS_server_method());
  if (!i.ctx) return make_error("SSL_CTX_new: " + ssl_error_text());
  SSL_CTX_set_min_proto_version(i.ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(i.ctx, DTLS1_2_VERSION);
  SSL_CTX_set_read_ahead(i.ctx, 1);
  SSL_CTX_set_cipher_list(i.ctx,
                          "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256");
  if (SSL_CTX_set_tlsext_use_srtp(i.ctx, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0) {
    return make_error("SRTP profiles refused: " + ssl_error_text());
  }
  if (SSL_CTX_use_certificate(i.ctx, i.certificate->x509()) != 1 ||
      SSL_CTX_use_PrivateKey(i.ctx, i.certificate->private_key()) != 1) {
    return make_error("the DTLS certificate was refused: " + ssl_error_text());
  }
  SSL_CTX_set_verify(i.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_peer);
  i.ssl = SSL_new(i.ctx);
  if (!i.ssl) return make_error("SSL_new: " + ssl_error_text());
  SSL_set_ex_data(i.ssl, ex_index(), &i);
  SSL_set_options(i.ssl, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(i.ssl, kMtu);
  DTLS_set_link_mtu(i.ssl, kMtu);
  i.in = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(i.in, -1);
  BIO* out = BIO_new(datagram_method());
  BIO_set_data(out, &i);
  SSL_set_bio(i.ssl, i.in, out);
  if (role == Role::kClient) {
    SSL_set_connect_state(i.ssl);
  } else {
    SSL_set_accept_state(i.ssl);
  }
  return t;
}

DtlsTransport::~DtlsTransport() {
  if (impl_) impl_->owner = nullptr;
}

void DtlsTransport::Impl::owner_send(std::span<const uint8_t> d) {
  if (owner && owner->cb_.send) owner->cb_.send(d);
}

void DtlsTransport::start() {
  if (role_ == Role::kClient) pump();
}

void DtlsTransport::fail(const std::string& why) {
  if (done_) return;
  done_ = true;
  connected_ = false;
  if (cb_.failed) cb_.failed(why);
}

void DtlsTransport::pump() {
  if (done_) return;
  Impl& i = *impl_;
  if (!connected_) {
    const int r = SSL_do_handshake(i.ssl);
    if (r != 1) {
      const int err = SSL_get_error(i.ssl, r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
      fail(!i.fingerprint_fault.empty() ? i.fingerprint_fault : "DTLS handshake failed: " + ssl_error_text());
      return;
    }
    if (!i.fingerprint_ok) {
      fail("the peer sent no certificate");
      return;
    }
    const SRTP_PROTECTION_PROFILE* p = SSL_get_selected_srtp_profile(i.ssl);
    if (!p) {
      fail("the peer chose no SRTP profile");
      return;
    }
    SrtpKeys keys;
    keys.profile = p->id == SRTP_AEAD_AES_128_GCM ? SrtpProfile::kAeadAes128Gcm : SrtpProfile::kAes128CmSha1_80;
    const size_t k = srtp_key_size(keys.profile), s = srtp_salt_size(keys.profile);
    std::vector<uint8_t> material(2 * (k + s));
    static constexpr char kLabel[] = "EXTRACTOR-dtls_srtp";
    if (SSL_export_keying_material(i.ssl, material.data(), material.size(), kLabel, sizeof kLabel - 1, nullptr, 0, 0) !=
        1) {
      fail("exporting the SRTP keys failed");
      return;
    }
    // client key, server key, client salt, server salt.
    std::vector<uint8_t> client(material.begin(), material.begin() + long(k));
    client.insert(client.end(), material.begin() + long(2 * k), material.begin() + long(2 * k + s));
    std::vector<uint8_t> server(material.begin() + long(k), material.begin() + long(2 * k));
    server.insert(server.end(), material.begin() + long(2 * k + s), material.end());
    if (role_ == Role::kClient) {
      keys.local = std::move(client);
      keys.remote = std::move(server);
    } else {
      keys.local = std::move(server);
      keys.remote = std::move(client);
    }
    connected_ = true;
    if (cb_.connected) cb_.connected(keys);
  }
  // Application data that came with or after the handshake.
  std::vector<uint8_t> buf(16 * 1024);
  while (!done_) {
    const int n = SSL_read(i.ssl, buf.data(), int(buf.size()));
    if (n > 0) {
      if (cb_.data) cb_.data(std::span<const uint8_t>(buf.data(), size_t(n)));
      continue;
    }
    const int err = SSL_get_error(i.ssl, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
    if (err == SSL_ERROR_ZERO_RETURN) {
      done_ = true;
      connected_ = false;
      if (cb_.closed) cb_.closed();
      break;
    }
    fail("DTLS read failed: " + ssl_error_text());
    break;
  }
}

void DtlsTransport::receive(std::span<const uint8_t> datagram) {
  if (done_) return;
  BIO_write(impl_->in, datagram.data(), int(datagram.size()));
  pump();
}

Result<void> DtlsTransport::send(std::span<const uint8_t> data) {
  if (!connected_ || done_) return make_error("DTLS is not connected");
  const int n = SSL_write(impl_->ssl, data.data(), int(data.size()));
  if (n <= 0) return make_error("DTLS write failed: " + ssl_error_text());
  return {};
}

std::optional<std::chrono::milliseconds> DtlsTransport::timeout() const {
  if (done_ || connected_) return std::nullopt;
  timeval tv{};
  if (DTLSv1_get_timeout(impl_->ssl, &tv) != 1) return std::nullopt;
  return std::chrono::milliseconds(int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

void DtlsTransport::on_timeout() {
  if (done_ || connected_) return;
  if (DTLSv1_handle_timeout(impl_->ssl) < 0) {
    fail("DTLS handshake timed out");
    return;
  }
  pump();
}

void DtlsTransport::close() {
  if (done_) return;
  done_ = true;
  if (connected_) SSL_shutdown(impl_->ssl);
  connected_ = false;
}

}  // namespace quelt::rtc

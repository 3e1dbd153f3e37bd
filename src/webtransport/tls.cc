#include "webtransport/tls.h"

#include <mutex>

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

namespace quelt::wt {

const char* const kQuicPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1";

Result<std::shared_ptr<TlsCredentials>> TlsCredentials::for_identity(const Identity& identity) {
  if (identity.chain.empty()) return make_error("no certificate");
  auto creds = std::shared_ptr<TlsCredentials>(new TlsCredentials());
  if (gnutls_certificate_allocate_credentials(&creds->cred_) != 0) return make_error("out of memory");

  std::vector<gnutls_x509_crt_t> certs;
  auto free_certs = [&] {
    for (auto c : certs) gnutls_x509_crt_deinit(c);
  };
  for (const auto& der : identity.chain) {
    gnutls_x509_crt_t crt;
    gnutls_x509_crt_init(&crt);
    certs.push_back(crt);
    gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
    if (int rv = gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER); rv != 0) {
      free_certs();
      return make_error(std::string("the certificate: ") + gnutls_strerror(rv));
    }
  }
  gnutls_x509_privkey_t key;
  gnutls_x509_privkey_init(&key);
  gnutls_datum_t kd{const_cast<unsigned char*>(identity.key.data()), static_cast<unsigned>(identity.key.size())};
  int rv = gnutls_x509_privkey_import_pkcs8(key, &kd, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
  if (rv != 0) rv = gnutls_x509_privkey_import(key, &kd, GNUTLS_X509_FMT_DER);
  if (rv != 0) {
    gnutls_x509_privkey_deinit(key);
    free_certs();
    return make_error(std::string("the private key: ") + gnutls_strerror(rv));
  }
  rv = gnutls_certificate_set_x509_key(creds->cred_, certs.data(), static_cast<int>(certs.size()), key);
  gnutls_x509_privkey_deinit(key);
  free_certs();
  if (rv < 0) return make_error(std::string("the certificate and key don't match: ") + gnutls_strerror(rv));
  return creds;
}

Result<std::shared_ptr<TlsCredentials>> TlsCredentials::for_client() {
  // Reading the system's trust store costs milliseconds; one copy serves
  // every client connection at once (GnuTLS shares credentials between
  // sessions). It goes with the last of them: parsed, the store holds some
  // MB, which a desktop app that closed its last view has no use for.
  static std::mutex mu;
  static std::weak_ptr<TlsCredentials> shared;
  std::lock_guard lock(mu);
  if (auto live = shared.lock()) return live;
  auto creds = std::shared_ptr<TlsCredentials>(new TlsCredentials());
  if (gnutls_certificate_allocate_credentials(&creds->cred_) != 0) return make_error("out of memory");
  gnutls_certificate_set_x509_system_trust(creds->cred_);
  shared = creds;
  return creds;
}

TlsCredentials::~TlsCredentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

std::vector<uint8_t> sha256(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(32);
  gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), out.data());
  return out;
}

}  // namespace quelt::wt

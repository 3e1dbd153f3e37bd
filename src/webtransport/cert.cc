#include "webtransport/cert.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <cstring>
#include <memory>

#include "base/ip.h"
#include "webtransport/tls.h"

namespace quelt::wt {

namespace {

struct Crt {
  gnutls_x509_crt_t v = nullptr;
  Crt() { gnutls_x509_crt_init(&v); }
  ~Crt() { gnutls_x509_crt_deinit(v); }
};
struct Key {
  gnutls_x509_privkey_t v = nullptr;
  Key() { gnutls_x509_privkey_init(&v); }
  ~Key() { gnutls_x509_privkey_deinit(v); }
};

Error gnutls_error(const std::string& what, int rv) { return make_error(what + ": " + gnutls_strerror(rv)); }

std::vector<uint8_t> datum_bytes(gnutls_datum_t& d) {
  std::vector<uint8_t> out(d.data, d.data + d.size);
  gnutls_free(d.data);
  d.data = nullptr;
  return out;
}

}  // namespace

Result<Identity> cert_generate(const std::vector<std::string>& names, std::chrono::system_clock::time_point not_before,
                               std::chrono::seconds validity) {
  Key key;
  int rv = gnutls_x509_privkey_generate(key.v, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv != 0) return gnutls_error("making the key", rv);
  Crt crt;
  gnutls_x509_crt_set_version(crt.v, 3);
  uint8_t serial[16];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  serial[0] &= 0x7f;  // a positive number
  gnutls_x509_crt_set_serial(crt.v, serial, sizeof serial);
  const time_t start = std::chrono::system_clock::to_time_t(not_before);
  gnutls_x509_crt_set_activation_time(crt.v, start);
  gnutls_x509_crt_set_expiration_time(crt.v, start + static_cast<time_t>(validity.count()));
  const char* cn = "quelt-host";
  gnutls_x509_crt_set_dn_by_oid(crt.v, GNUTLS_OID_X520_COMMON_NAME, 0, cn, static_cast<unsigned>(strlen(cn)));
  for (const auto& name : names) {
    if (auto ip = ip_parse(name))
      rv = gnutls_x509_crt_set_subject_alt_name(crt.v, GNUTLS_SAN_IPADDRESS, ip->bytes.data(), ip->v6 ? 16 : 4,
                                                GNUTLS_FSAN_APPEND);
    else
      rv = gnutls_x509_crt_set_subject_alt_name(crt.v, GNUTLS_SAN_DNSNAME, name.data(),
                                                static_cast<unsigned>(name.size()), GNUTLS_FSAN_APPEND);
    if (rv != 0) return gnutls_error("the name " + name, rv);
  }
  gnutls_x509_crt_set_key(crt.v, key.v);
  gnutls_x509_crt_set_basic_constraints(crt.v, 0, -1);
  gnutls_x509_crt_set_key_usage(crt.v, GNUTLS_KEY_DIGITAL_SIGNATURE);
  gnutls_x509_crt_set_key_purpose_oid(crt.v, GNUTLS_KP_TLS_WWW_SERVER, 0);
  rv = gnutls_x509_crt_sign2(crt.v, crt.v, key.v, GNUTLS_DIG_SHA256, 0);
  if (rv != 0) return gnutls_error("signing the certificate", rv);

  Identity id;
  gnutls_datum_t d{};
  rv = gnutls_x509_crt_export2(crt.v, GNUTLS_X509_FMT_DER, &d);
  if (rv != 0) return gnutls_error("encoding the certificate", rv);
  id.chain.push_back(datum_bytes(d));
  rv = gnutls_x509_privkey_export2_pkcs8(key.v, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &d);
  if (rv != 0) return gnutls_error("encoding the key", rv);
  id.key = datum_bytes(d);
  return id;
}

std::array<uint8_t, 32> wt_cert_hash(const Identity& identity) {
  std::array<uint8_t, 32> out{};
  if (identity.chain.empty()) return out;
  const auto& der = identity.chain.front();
  gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), out.data());
  return out;
}

Result<void> cert_key_pair_check(const Identity& identity) {
  if (identity.chain.empty()) return make_error("no certificate");
  Key key;
  gnutls_datum_t kd{const_cast<unsigned char*>(identity.key.data()), static_cast<unsigned>(identity.key.size())};
  int rv = gnutls_x509_privkey_import_pkcs8(key.v, &kd, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
  if (rv != 0) rv = gnutls_x509_privkey_import(key.v, &kd, GNUTLS_X509_FMT_DER);
  if (rv != 0) return make_error(std::string("the private key: ") + gnutls_strerror(rv));
  auto creds = TlsCredentials::for_identity(identity);
  if (!creds) {
    const std::string& m = creds.message();
    if (m.rfind("the private key", 0) == 0) return creds.error();
    const std::string prefix = "the certificate and key don't match: ";
    return make_error("the certificate and key don't match: " +
                      (m.rfind(prefix, 0) == 0 ? m.substr(prefix.size()) : m));
  }
  return {};
}

}  // namespace quelt::wt

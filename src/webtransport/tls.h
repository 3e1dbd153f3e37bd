// GnuTLS pieces of the QUIC handshake: server credentials for an identity and
// the TLS session of one connection. Internal to the layer.
#pragma once

#include <gnutls/gnutls.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "webtransport/identity.h"

namespace quelt::wt {

// Certificate credentials shared by every connection that starts while they
// are current; connections keep their own reference after a switch.
class TlsCredentials {
 public:
  static Result<std::shared_ptr<TlsCredentials>> for_identity(const Identity& identity);
  static Result<std::shared_ptr<TlsCredentials>> for_client();
  ~TlsCredentials();
  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// The QUIC cipher suites and groups; TLS 1.3 only.
extern const char* const kQuicPriority;

// SHA-256 of bytes.
std::vector<uint8_t> sha256(const std::vector<uint8_t>& bytes);

}  // namespace quelt::wt

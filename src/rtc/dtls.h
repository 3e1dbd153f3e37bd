// DTLS 1.2 over ICE with OpenSSL (RFC 5764, RFC 8827): the client when we
// answer (a=setup:active), either role when we offer, as the answer says. The peer's certificate must hash to the
// offer's a=fingerprint, or the handshake fails; once it is done the SRTP
// keys are exported. Records travel through the callbacks, one datagram
// each; OpenSSL stays behind this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "rtc/clock.h"
#include "rtc/sdp_offer.h"
#include "rtc/srtp.h"

struct x509_st;
struct evp_pkey_st;

namespace quelt::rtc {

// A self-signed ECDSA P-256 certificate and its key.
class DtlsCertificate {
 public:
  static Result<std::shared_ptr<DtlsCertificate>> generate();
  ~DtlsCertificate();
  Fingerprint fingerprint() const;  // SHA-256
  x509_st* x509() const;
  evp_pkey_st* private_key() const;

 private:
  struct Impl;
  DtlsCertificate() = default;
  std::unique_ptr<Impl> impl_;
};

// The digest of a DER certificate with a=fingerprint's algorithm name
// ("sha-1", "sha-224", "sha-256", "sha-384", "sha-512"); nothing for another.
std::optional<std::vector<uint8_t>> certificate_digest(std::string_view algorithm, std::span<const uint8_t> der);

// RFC 7983: what the first byte of a datagram on the ICE transport says it is.
enum class PacketKind { kStun, kDtls, kRtp, kOther };
inline PacketKind packet_kind(std::span<const uint8_t> p) {
  if (p.empty()) return PacketKind::kOther;
  const uint8_t b = p[0];
  if (b <= 3) return PacketKind::kStun;
  if (b >= 20 && b <= 63) return PacketKind::kDtls;
  if (b >= 128 && b <= 191) return PacketKind::kRtp;
  return PacketKind::kOther;
}

class DtlsTransport {
 public:
  struct Callbacks {
    std::function<void(std::span<const uint8_t>)> send;  // a record datagram to the peer
    std::function<void(const SrtpKeys&)> connected;      // handshake done, peer verified
    std::function<void(std::span<const uint8_t>)> data;  // application data (SCTP)
    std::function<void(const std::string&)> failed;      // handshake or record failure
    std::function<void()> closed;                        // the peer's close_notify
  };

  enum class Role { kClient, kServer };
  static Result<std::unique_ptr<DtlsTransport>> create(std::shared_ptr<DtlsCertificate> certificate,
                                                       Fingerprint expected, Callbacks callbacks,
                                                       Role role = Role::kClient);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // The client sends its ClientHello; the server waits for one.
  void start();
  void receive(std::span<const uint8_t> datagram);
  Result<void> send(std::span<const uint8_t> data);
  // When the handshake's retransmission timer is due, if it runs.
  std::optional<std::chrono::milliseconds> timeout() const;
  void on_timeout();
  // Sends close_notify; nothing arrives afterwards.
  void close();
  bool connected() const { return connected_; }

  struct Impl;

 private:
  DtlsTransport() = default;
  void pump();
  void fail(const std::string& why);
  std::unique_ptr<Impl> impl_;
  Callbacks cb_;
  Role role_ = Role::kClient;
  bool connected_ = false;
  bool done_ = false;  // failed or closed
};

}  // namespace quelt::rtc

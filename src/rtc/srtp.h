// SRTP and SRTCP (RFC 3711, RFC 7714) over libsrtp2, with the keys DTLS
// exported: one context protects what we send, the other opens what the
// browser sends. libsrtp2 stays behind this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace quelt::rtc {

enum class SrtpProfile { kAes128CmSha1_80, kAeadAes128Gcm };

// Room an SRTP or SRTCP packet needs past its plain form.
inline constexpr size_t kSrtpMaxTrailer = 144;

size_t srtp_key_size(SrtpProfile p);   // master key
size_t srtp_salt_size(SrtpProfile p);  // master salt

struct SrtpKeys {
  SrtpProfile profile = SrtpProfile::kAeadAes128Gcm;
  std::vector<uint8_t> local;   // key, then salt
  std::vector<uint8_t> remote;  // key, then salt
};

class SrtpSession {
 public:
  static Result<std::unique_ptr<SrtpSession>> create(const SrtpKeys& keys);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // In place: `packet` holds the plain packet and has kSrtpMaxTrailer bytes
  // more capacity; it is resized to the protected length.
  Result<void> protect_rtp(std::vector<uint8_t>& packet);
  Result<void> protect_rtcp(std::vector<uint8_t>& packet);
  // In place; resized to the plain length. Fails for a packet that doesn't
  // authenticate or is a replay.
  Result<void> unprotect_rtp(std::vector<uint8_t>& packet);
  Result<void> unprotect_rtcp(std::vector<uint8_t>& packet);

 private:
  SrtpSession() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::rtc

#include "rtc/srtp.h"

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>
#include <string>

namespace quelt::rtc {

size_t srtp_key_size(SrtpProfile) { return 16; }
size_t srtp_salt_size(SrtpProfile p) { return p == SrtpProfile::kAeadAes128Gcm ? 12 : 14; }

struct SrtpSession::Impl {
  srtp_t out = nullptr;
  srtp_t in = nullptr;
  ~Impl() {
    if (out) srtp_dealloc(out);
    if (in) srtp_dealloc(in);
  }
};

namespace {

Result<void> srtp_ready() {
  static std::once_flag once;
  static srtp_err_status_t status = srtp_err_status_ok;
  std::call_once(once, [] { status = srtp_init(); });
  if (status != srtp_err_status_ok) return make_error("srtp_init failed (" + std::to_string(int(status)) + ")");
  return {};
}

Result<srtp_t> make_context(SrtpProfile profile, const std::vector<uint8_t>& key_salt, srtp_ssrc_type_t direction) {
  if (key_salt.size() != srtp_key_size(profile) + srtp_salt_size(profile)) return make_error("wrong SRTP key size");
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  if (profile == SrtpProfile::kAeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  }
  policy.ssrc.type = direction;
  policy.key = const_cast<unsigned char*>(key_salt.data());
  policy.window_size = 1024;
  policy.allow_repeat_tx = 0;
  policy.next = nullptr;
  srtp_t ctx = nullptr;
  const auto status = srtp_create(&ctx, &policy);
  if (status != srtp_err_status_ok) return make_error("srtp_create failed (" + std::to_string(int(status)) + ")");
  return ctx;
}

template <class F>
Result<void> run(std::vector<uint8_t>& packet, size_t room, F&& f, const char* what) {
  const size_t plain = packet.size();
  packet.resize(plain + room);
  int len = int(plain);
  const auto status = f(packet.data(), &len);
  if (status != srtp_err_status_ok) {
    packet.resize(plain);
    return make_error(std::string(what) + " failed (" + std::to_string(int(status)) + ")");
  }
  packet.resize(size_t(len));
  return {};
}

}  // namespace

Result<std::unique_ptr<SrtpSession>> SrtpSession::create(const SrtpKeys& keys) {
  if (auto r = srtp_ready(); !r.ok()) return r.error();
  std::unique_ptr<SrtpSession> s(new SrtpSession());
  s->impl_ = std::make_unique<Impl>();
  auto out = make_context(keys.profile, keys.local, ssrc_any_outbound);
  if (!out.ok()) return out.error();
  s->impl_->out = *out;
  auto in = make_context(keys.profile, keys.remote, ssrc_any_inbound);
  if (!in.ok()) return in.error();
  s->impl_->in = *in;
  return s;
}

SrtpSession::~SrtpSession() = default;

Result<void> SrtpSession::protect_rtp(std::vector<uint8_t>& p) {
  return run(
      p, kSrtpMaxTrailer, [&](uint8_t* d, int* n) { return srtp_protect(impl_->out, d, n); }, "srtp_protect");
}

Result<void> SrtpSession::protect_rtcp(std::vector<uint8_t>& p) {
  return run(
      p, kSrtpMaxTrailer, [&](uint8_t* d, int* n) { return srtp_protect_rtcp(impl_->out, d, n); }, "srtp_protect_rtcp");
}

Result<void> SrtpSession::unprotect_rtp(std::vector<uint8_t>& p) {
  return run(
      p, 0, [&](uint8_t* d, int* n) { return srtp_unprotect(impl_->in, d, n); }, "srtp_unprotect");
}

Result<void> SrtpSession::unprotect_rtcp(std::vector<uint8_t>& p) {
  return run(
      p, 0, [&](uint8_t* d, int* n) { return srtp_unprotect_rtcp(impl_->in, d, n); }, "srtp_unprotect_rtcp");
}

}  // namespace quelt::rtc

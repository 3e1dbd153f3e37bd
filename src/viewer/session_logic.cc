#include "viewer/session_logic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fleet/open_grant.h"
#include "messages/hello.h"

namespace quelt::viewer {

std::string EndFailed::chain() const {
  std::string out = message;
  for (const auto& c : causes) out += ": " + c;
  return out;
}

messages::ViewerHello viewer_hello(const HelloCredentials& c, bool rendezvous, const std::string& grant,
                                   const std::string& computer_name, const std::vector<std::string>& codecs) {
  const bool none = !c.token && !c.link && !c.pass;
  messages::ViewerHello h = messages::viewer_hello(c.token, c.link, c.pass, "Quelt app on " + computer_name, false);
  h.codecs = codecs;
  // The reassembler asks again for lost fragments whenever the host offers
  // resends, and a host answers those requests only for a viewer that says
  // so here: without it every lost fragment waited for an answer that never
  // came, and a keyframe with one lost could never be repaired.
  h.codecs.push_back("nack");
  h.ask = none && !rendezvous;
  // No randomness, no grant: an empty one would be anybody's.
  if (none && rendezvous && !grant.empty()) h.grant = grant;
  return h;
}

std::string account_passkey_address(std::string_view service, std::string_view host, std::string_view grant) {
  while (service.ends_with('/')) service.remove_suffix(1);
  std::string out(service);
  out += "/computers#grant=";
  out += host;
  out += '.';
  out += fleet_open_grant_digest(grant);
  return out;
}

std::string unauthorized_text(const std::string& name, bool had_token, bool rendezvous) {
  if (had_token) return name + " didn't take that access token.";
  if (rendezvous) return name + " needs its own sign-in the first time.";
  return name +
         " didn't let this computer in. Connect from the same network and allow it there, sign in to Tailscale as "
         "the same person on both, or open a link from it.";
}

std::string too_many_attempts_text(const std::string& name) {
  return name +
         " turned the sign-in down: too many wrong ones came from this computer lately. Check the token and "
         "try again in a minute.";
}

void viewer_rtt_estimate(RttEstimate& e, double sent, double now, uint64_t host_clock_us) {
  double rtt = std::max(now - sent, 0.0);
  e.smoothed_rtt_ms = e.smoothed_rtt_ms == 0 ? rtt : 0.2 * rtt + 0.8 * e.smoothed_rtt_ms;
  if (e.has_base && rtt > 1.2 * e.base_rtt_ms) {
    e.base_rtt_ms *= 1.01;
    return;
  }
  e.base_rtt_ms = rtt;
  e.clock_offset_us = static_cast<double>(host_clock_us) - (sent + rtt / 2) * 1000;
  e.has_base = true;
}

std::chrono::milliseconds rtt_deadline(const RttEstimate& e) {
  // An absurd echo must not overflow the duration; ordinary values pass.
  double ms = std::isfinite(e.smoothed_rtt_ms) ? std::clamp(e.smoothed_rtt_ms, 0.0, 60'000.0) : 60'000.0;
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

Bytes ping_datagram(double ms) {
  Bytes d(16, 0);
  d[0] = kind_byte(DatagramKind::kPing);
  uint64_t bits;
  std::memcpy(&bits, &ms, 8);
  for (int i = 0; i < 8; ++i) d[8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return d;
}

bool viewer_input_allowed(const std::optional<messages::server::Welcome>& welcome) {
  return !welcome || welcome->perms.input;
}

std::vector<messages::ClientMsg> after_welcome_messages(const messages::server::Welcome& welcome,
                                                        const std::optional<messages::client::Viewport>& viewport,
                                                        bool video_wanted, bool sound_wanted,
                                                        std::optional<double> refresh_hz) {
  std::vector<messages::ClientMsg> out;
  if (viewport) out.push_back(*viewport);
  if (!video_wanted) out.push_back(messages::client::Video{false});
  if (refresh_hz && *refresh_hz >= 69) out.push_back(messages::client::Refresh{*refresh_hz});
  if (sound_wanted && welcome.audio) out.push_back(messages::client::Audio{true});
  return out;
}

std::chrono::milliseconds Backoff::after_attempt(std::chrono::nanoseconds lasted) {
  if (lasted > std::chrono::seconds(10)) wait = std::chrono::milliseconds(300);
  return wait;
}

void Backoff::grow() { wait = std::min(wait * 2, std::chrono::milliseconds(5'000)); }

}  // namespace quelt::viewer

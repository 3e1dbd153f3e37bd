// The pure rules of one viewer session: the hello, the refusal texts, the
// timing datagram and the round-trip estimate, the input permission, the
// messages sent after a welcome and the reconnection back-off. No I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/client_msg.h"
#include "messages/server_msg.h"
#include "proto/framing.h"
#include "viewer/target.h"

namespace quelt::viewer {

// How one connection attempt ended.
struct EndRefused {
  std::string text;
};
struct EndEnded {
  std::string reason;
};
struct EndFailed {
  std::string message;              // shown to the person
  std::vector<std::string> causes;  // outermost first
  std::string chain() const;        // message and causes joined by ": "
};
using SessionEnd = std::variant<EndRefused, EndEnded, EndFailed>;

// The credentials a hello carries.
struct HelloCredentials {
  std::optional<std::string> token, link, pass;
};

messages::ViewerHello viewer_hello(const HelloCredentials& creds, bool rendezvous, const std::string& grant,
                                   const std::string& computer_name, const std::vector<std::string>& codecs);

// The account service's page where the person confirms with a passkey that
// this viewer may open `host`: the grant goes there as its digest only.
std::string account_passkey_address(std::string_view service, std::string_view host, std::string_view grant);

// The text a refusal "unauthorized" ends with.
std::string unauthorized_text(const std::string& name, bool had_token, bool rendezvous);

// The close reason of a host that takes no more sign-ins from this address
// for a while, and the text such a refusal ends with.
inline constexpr const char* kTooManyAttempts = "too many attempts";
std::string too_many_attempts_text(const std::string& name);

struct RttEstimate {
  bool has_base = false;
  double clock_offset_us = 0;
  double base_rtt_ms = 0;
  double smoothed_rtt_ms = 0;
};
void viewer_rtt_estimate(RttEstimate& e, double sent_ms, double now_ms, uint64_t host_clock_us);
// The reassemblers' deadline: the smoothed round trip, bounded to a minute.
std::chrono::milliseconds rtt_deadline(const RttEstimate& e);

// The ping: the viewer's clock in milliseconds since the session started.
Bytes ping_datagram(double ms_since_start);

// True before a welcome; then the welcome's permission to give input.
bool viewer_input_allowed(const std::optional<messages::server::Welcome>& welcome);

// The messages sent right after a welcome, in order.
std::vector<messages::ClientMsg> after_welcome_messages(const messages::server::Welcome& welcome,
                                                        const std::optional<messages::client::Viewport>& viewport,
                                                        bool video_wanted, bool sound_wanted,
                                                        std::optional<double> refresh_hz);

// The wait before the next attempt, given the last wait and how long the
// attempt lasted: back to 300 ms after one of more than 10 s, then doubling
// up to 5 s.
struct Backoff {
  std::chrono::milliseconds wait{300};
  // Called after an attempt: the wait to apply now.
  std::chrono::milliseconds after_attempt(std::chrono::nanoseconds lasted);
  // Called after waiting: grows the next wait.
  void grow();
};

}  // namespace quelt::viewer

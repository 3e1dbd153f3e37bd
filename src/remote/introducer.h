// The host's link to the rendezvous service while remote access is on: one
// WebSocket connection at a time, proven with the host key, kept alive with
// "ping", carrying browsers' offers, fleet commands and passkey enrolments
// to their handlers and their answers back. Include from .cc files only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "fleet/command.h"
#include "fleet/fleet.h"
#include "messages/rendezvous.h"
#include "rtc/remote_answer.h"

namespace quelt::remote {

// What status.json's `remote` says.
enum class RemoteState : uint8_t { kOff = 0, kConnecting = 1, kReady = 2 };
void remote_state_set(RemoteState state);
RemoteState remote_state();

struct IntroducerTimings {
  std::chrono::milliseconds setting_poll{3000};
  std::chrono::milliseconds ping{20000};
  std::chrono::milliseconds quiet{30000};   // without "pong": connecting
  std::chrono::milliseconds silent{60000};  // without "pong": the run ends
  std::chrono::milliseconds retry_first{1000};
  std::chrono::milliseconds retry_max{60000};
  std::chrono::milliseconds restart_wait{1500};  // lets a command's result leave first
  std::chrono::milliseconds open_limit{20000};   // resolve, TCP, TLS and upgrade together
};

// The handlers of the work the service relays; each runs apart from the
// link. The defaults are the real ones.
struct IntroducerWork {
  std::function<FleetCommandOutcome(const messages::rendezvous::Command&)> run_command;
  std::function<Result<std::string>(const messages::rendezvous::Enroll&)> enroll;
  std::function<void(FleetAfterStep)> restart;
  std::function<boost::asio::awaitable<void>(messages::rendezvous::Offer, HostKey, rtc::IntroducerOutbox,
                                             rtc::BridgeEndpoint)>
      answer_offer;
};
// fleet_run_command with `actions`, fleet_enroll, the restarts (records of
// kind "restart" in test mode) and remote_answer_offer, whose peers go to `bridge`.
IntroducerWork introducer_default_work(rtc::BridgeStarter bridge = {}, FleetHostActions actions = {});

struct IntroducerOptions {
  IntroducerTimings timings;
  IntroducerWork work = introducer_default_work();
  // At most this many offers are being answered at once, and this many
  // remote peers live; more are refused.
  size_t offers_at_once = 4;
  size_t peers_live = 16;
};

// Runs for the life of the process: follows the remote-access switch, one
// run at a time, retrying after a failure 1, 2, 4 … 60 s later.
boost::asio::awaitable<void> introducer_loop(rtc::BridgeEndpoint local_wt, IntroducerOptions options = {});

// One connection: success once remote access was turned off, otherwise why
// it ended. A Ready from the service sets `retry_delay` back to the first.
boost::asio::awaitable<Result<void>> introducer_run(std::chrono::milliseconds& retry_delay,
                                                    const rtc::BridgeEndpoint& local_wt,
                                                    const IntroducerOptions& options);

// "quelt-signal-v1\n" then the nonce exactly as received.
std::string introducer_signed_text(std::string_view nonce);

}  // namespace quelt::remote

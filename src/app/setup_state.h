// The first-run wizard's state and what it reads of the Store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/own_tasks.h"
#include "app/snapshot.h"

namespace quelt::app {

enum SetupStep : uint8_t { kSetupWelcome = 0, kSetupService = 1, kSetupPermissions = 2, kSetupConnect = 3 };

// What a control of the wizard does (QueltApp::setup_act).
enum class SetupAction : uint8_t {
  get_help,         // the support window, this app then quits
  turn_on,          // the background host's start, again after a failure
  finish,           // the wizard ends
  service_next,     // on to Connect once the host runs
  permission_wait,  // the host restarted until the screen reads as allowed
  permission_skip,
  permission_next,  // once both are allowed
  link_retry,       // the device link made again
  copy_url,         // the link or address on the clipboard
};

// The wizard while it is open; its pages are drawn by setup_pages.h.
struct SetupState {
  std::optional<std::string> error;
  std::optional<MadeLink> link;  // only its address is shown
  uint64_t generation = 0;       // one more per turn-on or link task started
  bool busy = false;             // a turn-on or link task runs
  bool waiting = false;          // the permission wait runs
  // The link request waits for Tailscale's first answer: the tailnet's
  // address may make a link unneeded.
  bool link_waits = false;
  uint8_t step = kSetupWelcome;
  bool operator==(const SetupState&) const = default;
};

// What the pages read of the Store.
struct SetupFacts {
  bool has_status = false;
  bool screen_allowed = false;  // a status with screen_recording or capturing
  bool input_allowed = false;   // a status with accessibility
  // The status's "https://" URL while Tailscale offers HTTPS.
  std::optional<std::string> tailnet_address;
  std::optional<std::string> local_address;
  bool operator==(const SetupFacts&) const = default;
};
SetupFacts setup_facts(const HostSnapshot& snapshot, bool tailnet_https_ready);

// The tailnet address, else the link's address, else none.
std::optional<std::string> setup_qr_target(const SetupState& setup, const SetupFacts& facts);

}  // namespace quelt::app

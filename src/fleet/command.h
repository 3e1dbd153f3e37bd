// Signed commands from the account, relayed by the rendezvous service: an
// "open" lets a waiting viewer in through a one-time grant, any other action
// runs on this computer. Each is approved by a pinned passkey over the
// command's own digest, used once (its nonce is kept until it expires) and
// logged in `actions.log`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fleet/open_grant.h"
#include "policy/managed.h"

namespace quelt::messages::rendezvous {
struct Assertion;
}

namespace quelt {

struct Settings;

// Whether the account may open this computer for a viewer: not switched off
// by the `account_open_off` setting or the "links" policy, and an opener
// passkey is pinned.
bool fleet_account_may_open(const Settings& settings, const ManagedPolicies& policies);

// This computer's id at the service: base64url of the first 16 bytes of
// the SHA-256 of the host key's public point (the key made when missing).
Result<std::string> fleet_host_id();

// What is done after a command's result has left.
enum class FleetAfterStep : uint8_t { kRestartHost = 0, kRestartComputer = 1, kNone = 2 };

struct FleetCommandOutcome {
  std::string message;
  bool ok = false;
  FleetAfterStep after = FleetAfterStep::kNone;
};

// What a manager's action reaches of the host beyond the fleet files.
struct FleetHostActions {
  // What "update_quelt" starts (the background update); none: the action is refused.
  std::function<Result<void>()> update_start;
  // Where an "open" leaves its grant, whose clock every command's checks
  // read; none: opens are refused.
  std::shared_ptr<FleetOpenGrants> grants;
};

// Runs the command text `cmd` approved by `assertion`. Refusals are outcomes
// with ok false (and nothing after), logged as "refused"; never an error.
// Blocks (files, the host key, the action): call it on a worker thread.
FleetCommandOutcome fleet_run_command(std::string_view cmd, const messages::rendezvous::Assertion& assertion,
                                      const FleetHostActions& host = {});

// One action of a manager's command: its message and what follows it.
struct FleetActionDone {
  std::string message;
  FleetAfterStep after = FleetAfterStep::kNone;
};
Result<FleetActionDone> fleet_run_action(std::string_view action, std::string_view arg,
                                         const FleetHostActions& host = {});

// Records `nonce` until `exp` in `nonces.json`, dropping records expired at
// `now`; "that command was already run" when it is recorded already.
Result<void> fleet_nonce_check(std::string_view nonce, uint64_t exp, uint64_t now);

}  // namespace quelt

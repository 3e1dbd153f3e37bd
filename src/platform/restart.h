// Restarting the host program or the whole computer on a viewer's request.
// The host restarts by ending with code 75, which the supervisor takes as
// "start me again"; the computer through logind's Reboot. Test mode's
// records instead of restarts are the caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/result.h"
#include "platform/process.h"

namespace quelt {

// The exit code that asks the supervisor to start the host again.
inline constexpr int kRestartExitCode = 75;

// Logs "restarting the computer (asked by a viewer)" and asks logind to
// reboot: "the system didn't accept the restart" with the reason when
// logind refuses or can't be reached.
Result<void> power_restart_computer();

// Logs "restarting Quelt (asked by a viewer)", then restart_soon. Can't fail.
Result<void> power_restart_host(const std::function<void()>& disconnect_viewers);

// Started by the supervisor (QUELT_SUPERVISED): only then does ending the
// process restart it.
bool host_supervised();

// Tailscale HTTPS came up: under the supervisor, logs "restarting Quelt
// (Tailscale is up: serving HTTPS)" and restarts; without one, where the
// exit would end the host for good, it only logs.
void power_restart_for_https(const std::function<void()>& disconnect_viewers);

// A port free on this computer at the moment of the call (UDP with
// `datagram`), never 0.
Result<uint16_t> free_local_port(bool datagram);

// Calls `disconnect_viewers` (every viewer is told "disconnected by the
// host"), then ends the process with `code` after `delay` on a thread of its
// own; returns at once.
void restart_soon(const std::function<void()>& disconnect_viewers, int code = kRestartExitCode,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(300));

// Flushes standard output and error and ends the process with `code`, without
// running destructors under threads that still work.
[[noreturn]] void exit_process(int code);

}  // namespace quelt

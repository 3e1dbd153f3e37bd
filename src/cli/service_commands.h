// `quelt restart` and `quelt uninstall`: the background supervisor driven
// from the command line, the new host watched through its status file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "state/status.h"

namespace quelt::cli {

struct RestartOps {
  std::function<bool()> installed;
  std::function<std::optional<Status>()> read_status;  // fresh or not
  std::function<Result<void>()> start;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};
RestartOps restart_ops_default();

// Restarts the background host and waits (20 s at most) for a fresh status
// record under a new pid (any fresh one when none existed); that pid.
Result<uint32_t> service_restart(const RestartOps& ops);
Result<void> restart_command(const RestartOps& ops, const std::function<void(std::string_view)>& out);

struct UninstallOps {
  std::function<bool()> agents_published;  // on Tailscale Funnel
  std::function<Result<void>()> agents_unpublish;
  std::function<Result<void>()> disable;  // the launcher
  // Removes the program itself; empty where that isn't built.
  std::function<Result<void>()> remove_everything;
};
UninstallOps uninstall_ops_default();

// Withdraws a Funnel publication (a failure only warns on `warn`), stops the
// supervisor and removes it from login; with `everything` the program too.
// The configuration folder always stays, and is named.
Result<void> uninstall_command(bool everything, const UninstallOps& ops,
                               const std::function<void(std::string_view)>& out,
                               const std::function<void(std::string_view)>& warn);

}  // namespace quelt::cli

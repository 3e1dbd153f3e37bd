// `quelt restart` and `quelt uninstall`: the background supervisor driven
// from the command line, the new host watched through its status file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "host/service_restart.h"
#include "state/status.h"

namespace quelt::cli {

Result<void> restart_command(const RestartOps& ops, const std::function<void(std::string_view)>& out);

struct UninstallOps {
  std::function<bool()> agents_published;  // on Tailscale Funnel
  std::function<Result<void>()> agents_unpublish;
  std::function<Result<void>()> disable;  // the launcher
  // Removes the program itself; empty where that isn't built.
  std::function<Result<void>()> remove_everything;
  // Whether it can, before anything changes; empty: it can.
  std::function<Result<void>()> check_everything;
  // A machine-wide install beside this one: it owns the startup, and only
  // this account's copy goes. Empty: none.
  std::function<bool()> machine_wide;
};
UninstallOps uninstall_ops_default();

// Withdraws a Funnel publication (a failure only warns on `warn`), stops the
// supervisor and removes it from login; with `everything` the program too.
// The configuration folder always stays, and is named.
Result<void> uninstall_command(bool everything, const UninstallOps& ops,
                               const std::function<void(std::string_view)>& out,
                               const std::function<void(std::string_view)>& warn);

}  // namespace quelt::cli

// Restarting the background host through its supervisor, as `quelt restart`
// and the app do: the new host is watched for through its status file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "state/status.h"

namespace quelt {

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

}  // namespace quelt

// `quelt remote`, `quelt account` and `quelt fleet`: remote access through
// the rendezvous service, this computer on the owner's account, and the
// signed state reports and actions of the fleet.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/print.h"
#include "fleet/fleet.h"

namespace quelt::cli {

// "on", "off"; anything else is status.
Result<void> remote_command(const std::string& action, const Print& print);

// What the account and fleet commands ask of the service, and how
// `account sign-in` waits between its questions (2 s in the program).
struct ServiceOps {
  std::function<Result<FleetClaim>()> claim;
  std::function<Result<uint64_t>()> unclaim;
  std::function<Result<AppLogin>()> login_start;
  std::function<Result<bool>(const AppLogin&)> sign_in_finish;
  std::function<Result<std::optional<std::vector<AccountComputer>>>()> computers;
  std::function<Result<std::string>(FleetReportKind)> report;
  std::function<Result<std::string>()> manage_begin;
  std::function<void(std::chrono::milliseconds)> sleep;
};
ServiceOps service_ops_default();

// "list", "remove", "sign-in", "sign-out"; anything else adds this computer.
Result<void> account_command(const std::string& action, bool json, const ServiceOps& ops, const Print& print);

// "on", "off", "report", "manage" (with `arg` off, status or none);
// anything else is status.
Result<void> fleet_command(const std::string& action, const std::optional<std::string>& arg, bool json,
                           const ServiceOps& ops, const Print& print);

}  // namespace quelt::cli

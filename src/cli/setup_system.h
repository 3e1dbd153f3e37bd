// The firewall and sign-in screen steps of the guided setup, and the items
// they leave for the closing report. The firewall step runs where firewalld
// manages the firewall; the sign-in screen step where systemd runs the
// system, which holds the service that shows the login screen to the host.
// Changes go through pkexec, so an administrator's password is asked once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "cli/prompt.h"
#include "cli/setup_unattended.h"
#include "platform/firewall.h"

namespace quelt::cli {

enum class SecureDesktopState { kNotInstalled, kStopped, kRunning };

struct SystemSetupOps {
  bool firewall = false;                                     // firewalld runs
  bool signin_screen = false;                                // systemd runs the system
  std::function<Result<std::filesystem::path>()> exe;        // this program
  std::function<std::optional<FirewallScope>()> scope;       // from the saved listen addresses
  std::function<Result<std::vector<FirewallRule>>()> rules;  // every rule of the firewall
  std::function<Result<void>(const std::filesystem::path&)> apply_elevated;
  std::function<Result<void>(FirewallScope)> scope_save;  // applies the rule directly, as root only
  std::function<SecureDesktopState()> secure_status;
  std::function<Result<void>()> secure_install;
};
// Over firewalld, pkexec and `quelt service`.
SystemSetupOps system_setup_ops_default();

Result<void> setup_firewall_step(Prompts& prompts, const SystemSetupOps& ops);
Result<void> setup_secure_desktop_step(Prompts& prompts, const SystemSetupOps& ops);
// At most a firewall item, then a sign-in screen one, for the steps this
// system has; never asks.
std::vector<RemainingStep> setup_system_remaining(const SystemSetupOps& ops);

}  // namespace quelt::cli

// The firewall and secure-desktop steps of the guided setup, and the items
// they leave for the closing report. This system has no per-program
// firewall rule of the kind the steps manage nor a secure desktop, so the
// default answers "absent" and the setup skips both; `present` turns them
// on over the given operations.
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

struct WindowsOps {
  bool present = false;
  std::function<Result<std::filesystem::path>()> exe;        // this program
  std::function<std::optional<FirewallScope>()> scope;       // from the saved listen addresses
  std::function<Result<std::vector<FirewallRule>>()> rules;  // every rule of the firewall
  std::function<void(const std::filesystem::path&)> apply_elevated;
  std::function<Result<void>(FirewallScope)> scope_save;  // applies the rule directly
  std::function<SecureDesktopState()> secure_status;
  std::function<Result<void>()> secure_install;
};
WindowsOps windows_ops_default();

Result<void> setup_firewall_step(Prompts& prompts, const WindowsOps& ops);
Result<void> setup_secure_desktop_step(Prompts& prompts, const WindowsOps& ops);
// At most a firewall item, then a secure-desktop one; never asks.
std::vector<RemainingStep> setup_windows_remaining(const WindowsOps& ops);

}  // namespace quelt::cli

// `quelt setup` with a person at the terminal: the menu (set this computer
// up, or get help now through `quelt support`), then Tailscale, the
// background service, the wait for the host and how to connect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "cli/prompt.h"
#include "cli/setup_system.h"
#include "cli/setup_unattended.h"
#include "state/status.h"

namespace quelt::cli {

struct GuidedOps {
  std::function<void()> first_run;  // default settings when there are none
  std::function<TailscaleFound()> tailscale;
  std::function<bool(const std::string& name)> fetch_cert;
  std::function<bool()> machine_install;  // a machine-wide launcher is installed
  std::function<Result<void>()> enable;
  std::function<std::optional<Status>()> read_status;
  std::function<uint64_t()> wall_now;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // This program with `support`, on this terminal; its exit code is not looked at.
  std::function<Result<void>()> run_support;
  std::function<Result<void>(const std::optional<std::string>& tailnet_name, Prompts& prompts)> connect_hints;
  // The firewall and sign-in screen steps, where this system has them.
  SystemSetupOps system;
};
GuidedOps guided_ops_default();

Result<void> setup_menu(Prompts& prompts, const GuidedOps& ops);
// The steps after the menu; the first failure ends them.
Result<void> setup_interactive(Prompts& prompts, const GuidedOps& ops);
Result<void> setup_background_service(Prompts& prompts, const GuidedOps& ops);
// A fresh status within 20 s (read every 300 ms), else "Quelt didn't start".
Result<Status> setup_start_and_wait(Prompts& prompts, const GuidedOps& ops);

}  // namespace quelt::cli

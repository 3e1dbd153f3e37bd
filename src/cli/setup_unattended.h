// `quelt setup --yes`: every step that needs nobody at the computer, and one
// report of what is still missing, as text or JSON. Missing pieces are
// reported, never raised.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/print.h"
#include "state/status.h"

namespace quelt::cli {

struct RemainingStep {
  std::string action;
  std::string step;
  bool on_screen = false;
};

// What Tailscale says here, as the setup acts on it.
enum class TailscaleReadiness { kNotInstalled, kNotRunning, kSignedOut, kNoHttps, kReady };
struct TailscaleFound {
  TailscaleReadiness readiness = TailscaleReadiness::kNotInstalled;
  std::string name;  // the tailnet name when ready
};

// Tailscale's problems as both modes word them; the interactive one keeps
// the line break, the unattended one makes it a space.
inline constexpr std::string_view kTailscaleNotRunning =
    "Tailscale is installed but its service isn't running. Start it, or run:\n  sudo systemctl start tailscaled";
inline constexpr std::string_view kTailscaleSignedOut = "Tailscale isn't signed in. Sign in with: tailscale up";
inline constexpr std::string_view kTailscaleDnsPage = "https://login.tailscale.com/admin/dns";

// Asks Tailscale, and fetches the certificate, on a runtime of their own.
TailscaleFound tailscale_found_now();
bool tailscale_cert_now();

struct SetupOps {
  std::function<TailscaleFound()> tailscale;
  // The certificate for the name fetched into the configuration folder's `certs`.
  std::function<bool(const std::string& name)> fetch_cert;
  // The firewall and secure-desktop items; this system has neither.
  std::function<std::vector<RemainingStep>()> system_remaining;
  std::function<Result<void>()> enable;  // the launcher, started now
  std::function<std::optional<Status>()> read_status;
  std::function<uint64_t()> wall_now;  // seconds since 1970
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
SetupOps setup_ops_default();

struct SetupReport {
  bool ok = false;
  std::string version;
  std::string os;
  std::optional<std::string> url;
  std::optional<std::string> tailnet_name;
  bool running = false;
  bool capturing = false;
  bool input = false;
  std::vector<RemainingStep> needs;
};

SetupReport setup_unattended(const SetupOps& ops);
// The report as text, or as JSON indented by two spaces; with its line feed.
std::string setup_report_text(const SetupReport& report, bool json);

// The steps of the report that the setup itself tried and that failed (the
// background service), unlike those left for a person: the command ends
// with an error naming them, after the report.
std::vector<std::string> setup_failed_steps(const SetupReport& report);

// The items in order, each step id kept only the first time it comes.
std::vector<RemainingStep> remaining_dedupe(std::vector<RemainingStep> steps);

// The screen item for a host that isn't capturing.
std::vector<RemainingStep> setup_screen_remaining(const Status& status);

}  // namespace quelt::cli

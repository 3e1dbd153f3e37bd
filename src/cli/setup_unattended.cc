#include "cli/setup_unattended.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <ctime>
#include <thread>

#include "base/runtime.h"
#include "base/version.h"
#include "cli/connect_hints.h"
#include "cli/setup_system.h"
#include "ipc/launcher.h"
#include "json/declare.h"
#include "paths/paths.h"
#include "platform/sysinfo.h"
#include "tailscale/cert.h"
#include "tailscale/status.h"

namespace quelt::cli {

// The report `setup --json` prints.
QUELT_JSON_RECORD(RemainingStep, QUELT_F(step), QUELT_F(action), QUELT_F(on_screen));
QUELT_JSON_RECORD(SetupReport, QUELT_F(ok), QUELT_F(version), QUELT_F(os), QUELT_F(url), QUELT_F(tailnet_name),
                  QUELT_F(running), QUELT_F(capturing), QUELT_F(input), QUELT_F(needs));

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(20);
constexpr auto kWaitPoll = std::chrono::milliseconds(500);

// One awaited call on a runtime of its own, for a command that has none;
// `fallback` when no runtime can be started.
template <class T>
T run_task(boost::asio::awaitable<T> (*make)(), T fallback) {
  auto runtime = Runtime::build(1);
  if (!runtime) return fallback;
  auto done = boost::asio::co_spawn((*runtime)->context(), make(), boost::asio::use_future);
  return done.get();
}

std::string line_breaks_to_spaces(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

tailscale::Task<TailscaleFound> tailscale_found() {
  auto state = co_await tailscale::tailscale_status_summary();
  TailscaleFound found;
  if (std::holds_alternative<tailscale::state::NotRunning>(state)) {
    found.readiness = TailscaleReadiness::kNotRunning;
  } else if (std::holds_alternative<tailscale::state::SignedOut>(state)) {
    found.readiness = TailscaleReadiness::kSignedOut;
  } else if (std::holds_alternative<tailscale::state::NoCertificate>(state)) {
    found.readiness = TailscaleReadiness::kNoHttps;
  } else if (auto* ready = std::get_if<tailscale::state::Ready>(&state)) {
    found.readiness = TailscaleReadiness::kReady;
    found.name = ready->domain;
    while (found.name.ends_with('.')) found.name.pop_back();
  }
  co_return found;
}

tailscale::Task<bool> cert_fetched() {
  auto pair = co_await tailscale::tailscale_fetch_cert(config_dir() / "certs");
  co_return pair.has_value();
}

}  // namespace

TailscaleFound tailscale_found_now() { return run_task(&tailscale_found, TailscaleFound{}); }
bool tailscale_cert_now() { return run_task(&cert_fetched, false); }

SetupOps setup_ops_default() {
  SetupOps ops;
  ops.tailscale = [] { return tailscale_found_now(); };
  ops.fetch_cert = [](const std::string&) { return tailscale_cert_now(); };
  ops.system_remaining = [] { return setup_system_remaining(system_setup_ops_default()); };
  ops.enable = [] { return ipc::launcher_enable(); };
  ops.read_status = [] { return status_read(); };
  ops.wall_now = [] { return static_cast<uint64_t>(std::time(nullptr)); };
  ops.now = [] { return std::chrono::steady_clock::now(); };
  ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return ops;
}

std::vector<RemainingStep> remaining_dedupe(std::vector<RemainingStep> steps) {
  std::vector<RemainingStep> out;
  for (auto& step : steps) {
    bool seen = false;
    for (const auto& kept : out) seen = seen || kept.step == step.step;
    if (!seen) out.push_back(std::move(step));
  }
  return out;
}

std::vector<RemainingStep> setup_screen_remaining(const Status& status) {
  if (status.capturing) return {};
  return {{"Sign in at the computer: Quelt captures the signed-in desktop", "screen", true}};
}

SetupReport setup_unattended(const SetupOps& ops) {
  SetupReport report;
  report.version = kVersion;
  report.os = windows_version();
  auto& needs = report.needs;

  const TailscaleFound found = ops.tailscale();
  switch (found.readiness) {
    case TailscaleReadiness::kNotInstalled: break;
    case TailscaleReadiness::kNotRunning:
      needs.push_back({line_breaks_to_spaces(kTailscaleNotRunning), "tailscale-start"});
      break;
    case TailscaleReadiness::kSignedOut: needs.push_back({std::string(kTailscaleSignedOut), "tailscale-login"}); break;
    case TailscaleReadiness::kNoHttps:
      needs.push_back(
          {"Enable HTTPS Certificates for the tailnet at " + std::string(kTailscaleDnsPage), "tailscale-https"});
      break;
    case TailscaleReadiness::kReady:
      if (ops.fetch_cert(found.name)) {
        report.tailnet_name = found.name;
      } else {
        needs.push_back(
            {"Allow this user to fetch Tailscale certificates: sudo tailscale set --operator=$USER", "tailscale-cert"});
      }
      break;
  }
  for (auto& item : ops.system_remaining()) needs.push_back(std::move(item));

  std::optional<Status> last_fresh;
  if (auto enabled = ops.enable(); !enabled) {
    needs.push_back({"Couldn't install the background service: " + enabled.error().message, "service"});
  } else {
    const auto start = ops.now();
    while (ops.now() - start < kWaitLimit) {
      auto status = ops.read_status();
      if (status && status_is_current(status->updated, ops.wall_now())) {
        last_fresh = status;
        if (status->capturing) break;
      }
      ops.sleep(kWaitPoll);
    }
    if (!last_fresh) {
      needs.push_back({"Quelt didn't start; Check " + (host_log_dir() / "host.log").string() + ".", "service"});
    }
  }
  if (last_fresh) {
    for (auto& item : setup_screen_remaining(*last_fresh)) needs.push_back(std::move(item));
    report.running = true;
    report.capturing = last_fresh->capturing;
    report.input = last_fresh->accessibility;
  }
  if (report.tailnet_name) {
    report.url = tailnet_web_url(*report.tailnet_name, last_fresh, ops.wall_now());
  } else if (last_fresh && last_fresh->url) {
    report.url = last_fresh->url;
  }
  needs = remaining_dedupe(std::move(needs));
  report.ok = needs.empty();
  return report;
}

std::vector<std::string> setup_failed_steps(const SetupReport& report) {
  std::vector<std::string> out;
  for (const auto& n : report.needs)
    if (n.step == "service") out.push_back(n.step);
  return out;
}

std::string setup_report_text(const SetupReport& r, bool json) {
  if (json) {
    return quelt::json::to_json_pretty(r) + "\n";
  }
  std::string out = "Quelt " + r.version + " " + (r.needs.empty() ? "is ready" : "is installed; still needed:") + "\n";
  for (const auto& n : r.needs) {
    out += "  - [" + n.step + (n.on_screen ? ", on this machine's screen" : "") + "] " + n.action + "\n";
  }
  if (r.url) out += "Open: " + *r.url + "\n";
  return out;
}

}  // namespace quelt::cli

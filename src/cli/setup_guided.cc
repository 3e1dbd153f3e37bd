#include "cli/setup_guided.h"

#include "cli/connect_hints.h"
#include "ipc/launcher.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "settings/store.h"
#include "state/status_wait.h"

namespace quelt::cli {

namespace {

constexpr const char* kSkipAdvice =
    "Not needed: your link works from any network. To use Tailscale later, run quelt setup again.";

std::string not_started_hint() { return "Check " + (host_log_dir() / "host.log").string() + "."; }

// The tailnet name when Tailscale is ready and gave its certificate.
Result<std::optional<std::string>> tailscale_step(Prompts& prompts, const GuidedOps& ops) {
  const TailscaleFound found = ops.tailscale();
  auto remark = [&](const std::string& text) -> Result<std::optional<std::string>> {
    if (auto r = prompts.line(LineKind::kRemark, text); !r) return r.error();
    return std::optional<std::string>();
  };
  switch (found.readiness) {
    case TailscaleReadiness::kNotInstalled: return std::optional<std::string>();
    case TailscaleReadiness::kNotRunning:
      return remark("Skipping Tailscale. " + std::string(kTailscaleNotRunning) + "\n" + kSkipAdvice);
    case TailscaleReadiness::kSignedOut:
      return remark("Skipping Tailscale. " + std::string(kTailscaleSignedOut) + "\n" + kSkipAdvice);
    case TailscaleReadiness::kNoHttps:
      return remark("Tailscale is skipped: it needs HTTPS Certificates on (at the bottom of " +
                    std::string(kTailscaleDnsPage) + "). " + kSkipAdvice);
    case TailscaleReadiness::kReady: break;
  }
  Spinner spinner(prompts, "Using Tailscale (" + found.name + ")");
  if (ops.fetch_cert(found.name)) {
    if (auto r = spinner.stop("Tailscale ready: " + found.name); !r) return r.error();
    return std::optional<std::string>(found.name);
  }
  if (auto r = spinner.cancel("Couldn't get a certificate from Tailscale, so it's skipped"); !r) return r.error();
  return remark(kSkipAdvice);
}

}  // namespace

GuidedOps guided_ops_default() {
  GuidedOps ops;
  ops.first_run = [] { settings_first_run(); };
  ops.tailscale = [] { return tailscale_found_now(); };
  ops.fetch_cert = [](const std::string&) { return tailscale_cert_now(); };
  ops.machine_install = [] { return ipc::launcher_machine_exe().has_value(); };
  ops.enable = [] { return ipc::launcher_enable(); };
  StatusPoll poll = status_poll_default();
  ops.read_status = std::move(poll.read);
  ops.wall_now = std::move(poll.wall_now);
  ops.now = std::move(poll.now);
  ops.sleep = std::move(poll.sleep);
  ops.run_support = []() -> Result<void> {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("can't find this program's own file: " + ec.message());
    ProcessCommand command;
    command.program = self.string();
    command.args = {"support"};
    auto child = process_start(command, {ChildStdio::kInherit, ChildStdio::kInherit, ChildStdio::kInherit});
    if (!child) return child.error();
    child->wait();
    return {};
  };
  ops.connect_hints = [](const std::optional<std::string>& name, Prompts& prompts) {
    return setup_connect_hints(name, prompts, connect_hints_ops_default());
  };
  ops.system = system_setup_ops_default();
  return ops;
}

Result<void> setup_menu(Prompts& prompts, const GuidedOps& ops) {
  if (auto r = prompts.intro(" quelt "); !r) return r;
  if (auto r = prompts.line(LineKind::kRemark, "Your computer, from your iPad or any browser."); !r) return r;
  auto choice = prompts.select("What would you like to do?",
                               {{"Set up this computer", "use it from your other devices"},
                                {"Get help from someone now", "nothing is installed; it ends when you stop it"}});
  if (!choice) return choice.error();
  if (*choice == 1) {
    if (auto r = prompts.outro("Starting Get Help\xE2\x80\xA6"); !r) return r;
    return ops.run_support();
  }
  ops.first_run();
  return setup_interactive(prompts, ops);
}

Result<void> setup_interactive(Prompts& prompts, const GuidedOps& ops) {
  auto tailnet = tailscale_step(prompts, ops);
  if (!tailnet) return tailnet.error();
  if (ops.system.firewall) {
    if (auto r = setup_firewall_step(prompts, ops.system); !r) return r;
  }
  if (ops.system.signin_screen) {
    if (auto r = setup_secure_desktop_step(prompts, ops.system); !r) return r;
  }
  if (auto r = setup_background_service(prompts, ops); !r) return r;
  if (auto status = setup_start_and_wait(prompts, ops); !status) return status.error();
  return ops.connect_hints(*tailnet, prompts);
}

Result<void> setup_background_service(Prompts& prompts, const GuidedOps& ops) {
  if (auto r = prompts.line(LineKind::kStep, "Background service"); !r) return r;
  if (ops.machine_install()) {
    if (auto r = ops.enable(); !r) return r;
    return prompts.line(LineKind::kSuccess,
                        "Quelt runs in the background and starts when anyone signs in (installed for everyone)");
  }
  Spinner spinner(prompts, "Turning on Quelt");
  if (auto r = ops.enable(); !r) {
    spinner.remove();
    return r;
  }
  return spinner.stop("Quelt runs in the background and starts when you log in");
}

Result<Status> setup_start_and_wait(Prompts& prompts, const GuidedOps& ops) {
  Spinner spinner(prompts, "Starting Quelt");
  if (auto status = status_wait_fresh({ops.read_status, ops.wall_now, ops.now, ops.sleep})) {
    if (auto r = spinner.stop("Quelt " + status->version + " is running"); !r) return r.error();
    return *status;
  }
  if (auto r = spinner.cancel("Quelt didn't start"); !r) return r.error();
  return make_error(not_started_hint());
}

}  // namespace quelt::cli

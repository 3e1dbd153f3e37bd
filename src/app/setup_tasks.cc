#include "app/setup_tasks.h"

#include "ipc/launcher.h"
#include "paths/paths.h"

namespace quelt::app {

BackgroundHostOps background_host_ops_default() {
  return {[] { return ipc::launcher_enable(); }, status_poll_default()};
}

Result<void> setup_start_background_host(const BackgroundHostOps& ops) {
  if (auto enabled = ops.enable(); !enabled) return enabled;
  if (status_wait_fresh(ops.poll)) return {};
  return make_error("Quelt didn't start. Check " + (host_log_dir() / "host.log").string() + ".");
}

Result<void> setup_turn_on_job(const TurnOnOps& ops, bool tailscale_ready) {
  ops.first_run();
  if (tailscale_ready) (void)ops.fetch_cert();
  return setup_start_background_host(ops.host);
}

TurnOnApplied setup_apply_turn_on(std::optional<SetupState>& setup, const TurnOnRequest& request,
                                  const Result<void>& result) {
  if (!setup || setup->step != request.step || setup->attempt != request.attempt) return TurnOnApplied::stale;
  setup->waiting = false;
  if (!result) {
    setup->error = result.error().message;
    return TurnOnApplied::failed;
  }
  setup->step = 3;
  setup->error.reset();
  return TurnOnApplied::started;
}

}  // namespace quelt::app

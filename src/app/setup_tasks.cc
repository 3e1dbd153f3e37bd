#include "app/setup_tasks.h"

#include "ipc/launcher.h"
#include "paths/paths.h"
#include "settings/store.h"

namespace quelt::app {

BackgroundHostOps background_host_ops_default() {
  return {[] { return ipc::launcher_enable(); }, status_poll_default()};
}

Result<void> setup_start_background_host(const BackgroundHostOps& ops) {
  if (auto enabled = ops.enable(); !enabled) return enabled;
  if (status_wait_fresh(ops.poll)) return {};
  // The supervisor's log beside the host's says why a host never came up.
  return make_error("Quelt didn't start. Check " + (host_log_dir() / "host.log").string() + " and " +
                    (host_log_dir() / "agent.log").string() + ".");
}

TurnOnOps turn_on_ops_default(std::function<bool()> fetch_cert) {
  return {[] { settings_first_run(); }, std::move(fetch_cert), background_host_ops_default()};
}

Result<void> setup_turn_on_job(const TurnOnOps& ops, bool tailscale_ready) {
  ops.first_run();
  if (tailscale_ready) (void)ops.fetch_cert();
  return setup_start_background_host(ops.host);
}

TurnOnApplied setup_apply_turn_on(std::optional<SetupState>& setup, const TurnOnRequest& request,
                                  const Result<void>& result) {
  if (!setup || setup->step != request.step || setup->generation != request.generation) return TurnOnApplied::stale;
  setup->busy = false;
  if (!result) {
    setup->error = result.error().message;
    return TurnOnApplied::failed;
  }
  return TurnOnApplied::started;
}

namespace {

void permission_round(const std::weak_ptr<AppContext>& weak, std::shared_ptr<PermissionWait> wait, int round) {
  auto app = weak.lock();
  if (!app) return;
  app->ui->post_after(kPermissionWaitEvery, [weak, wait, round] {
    auto live = weak.lock();
    if (!live || live->hooks == nullptr || live->hooks->quitting()) return;
    if (wait->stop()) {
      wait->done();
      return;
    }
    app_work_then(
        live, [wait] { wait->restart(); },
        [weak, wait, round](AppContext&) {
          // No check follows the last restart.
          if (round >= kPermissionRestarts) {
            wait->done();
          } else {
            permission_round(weak, wait, round + 1);
          }
        });
  });
}

}  // namespace

void spawn_permission_wait(const std::shared_ptr<AppContext>& app, PermissionWait wait) {
  permission_round(app, std::make_shared<PermissionWait>(std::move(wait)), 1);
}

}  // namespace quelt::app

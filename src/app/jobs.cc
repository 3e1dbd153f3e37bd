#include "app/jobs.h"

namespace quelt::app {

void notify_result(AppHooks& hooks, WindowId window, const JobResult& result) {
  if (!result) {
    hooks.show_notice(window, Notice{Notice::Kind::error, result.message()});
  } else if (!result->empty()) {
    hooks.show_notice(window, Notice{Notice::Kind::success, *result});
  }
}

namespace {

// The gate of a finished job, on the UI thread.
void complete(AppContext& app, WindowId window, const JobResult& result, HostSwitch switches) {
  if (switches != HostSwitch::none && app.hooks != nullptr) app.hooks->host_switching(HostSwitch::none);
  if (app.hooks == nullptr || app.hooks->quitting() || !app.hooks->window_open(window)) return;
  notify_result(*app.hooks, window, result);
  app.hooks->refresh_host_state();
}

}  // namespace

void spawn_background_job(const std::shared_ptr<AppContext>& app, WindowId window, Job job, HostSwitch switches) {
  if (switches != HostSwitch::none && app->hooks != nullptr) app->hooks->host_switching(switches);
  std::weak_ptr<AppContext> weak = app;
  app->ui->post([weak, window, job = std::move(job), switches]() mutable {
    auto started = weak.lock();
    if (!started) return;
    work_then(
        started->ui, *started->background, weak, std::move(job),
        [window, switches](AppContext& live, const JobResult& result) { complete(live, window, result, switches); });
  });
}

}  // namespace quelt::app

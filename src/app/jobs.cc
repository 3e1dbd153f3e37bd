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
void complete(const std::weak_ptr<AppContext>& weak, WindowId window, const JobResult& result) {
  auto app = weak.lock();
  if (!app || app->hooks == nullptr) return;
  if (app->hooks->quitting() || !app->hooks->window_open(window)) return;
  notify_result(*app->hooks, window, result);
  app->hooks->refresh_host_state();
}

}  // namespace

void spawn_background_job(const std::shared_ptr<AppContext>& app, WindowId window, Job job) {
  std::weak_ptr<AppContext> weak = app;
  app->ui->post([weak, window, job = std::move(job)]() mutable {
    auto started = weak.lock();
    if (!started) return;
    // The UI executor is held strongly: the answer must find its way back
    // even while the app is going, to be dropped there by the gate.
    started->background->run([weak, window, ui = started->ui, job = std::move(job)]() mutable {
      auto result = std::make_shared<JobResult>(job());
      job = nullptr;
      ui->post([weak, window, result] { complete(weak, window, *result); });
    });
  });
}

}  // namespace quelt::app

#include "app/own_tasks.h"

namespace quelt::app {

namespace {

// Runs `work` on the blocking pool, then `finish` with its result on the UI
// thread while the app lives and isn't quitting.
template <class T>
void run_then(const std::shared_ptr<AppContext>& app, std::function<Result<T>()> work,
              std::function<void(AppContext&, Result<T>)> finish) {
  app_work_then(app, std::move(work), std::move(finish));
}

}  // namespace

void spawn_update_task(const std::shared_ptr<AppContext>& app, WindowId window, UpdateTask task) {
  auto steps = std::make_shared<UpdateTask>(std::move(task));
  run_then<std::string>(app, steps->install, [window, steps](AppContext& live, Result<std::string> version) {
    AppHooks& hooks = *live.hooks;
    if (!version) {
      steps->clear_installing();
      if (hooks.window_open(window)) notify_result(hooks, window, version);
      return;
    }
    if (!hooks.window_open(window)) return;
    hooks.show_notice(window, Notice{Notice::Kind::success, "Updated to " + *version + ". Reopening\u2026"});
    steps->relaunch_later();
    steps->quit();
  });
}

void spawn_link_task(const std::shared_ptr<AppContext>& app, WindowId window, LinkTask task) {
  auto steps = std::make_shared<LinkTask>(std::move(task));
  run_then<MadeLink>(app, steps->make, [window, steps](AppContext& live, Result<MadeLink> link) {
    AppHooks& hooks = *live.hooks;
    if (!hooks.window_open(window)) return;
    steps->clear_in_progress();
    if (link) {
      steps->show(std::move(*link));
    } else {
      notify_result(hooks, window, link.error());
    }
    hooks.refresh_host_state();
    steps->redraw();
  });
}

void spawn_turn_on_task(const std::shared_ptr<AppContext>& app, WindowId window, std::function<Result<void>()> work,
                        std::function<void(Result<void>)> finish) {
  run_then<void>(app, std::move(work), [window, finish = std::move(finish)](AppContext& live, Result<void> done) {
    if (live.hooks->window_open(window)) finish(std::move(done));
  });
}

void spawn_window_task(const std::shared_ptr<AppContext>& app, WindowId window,
                       std::function<Result<std::string>()> work,
                       std::function<void(AppHooks&, Result<std::string>)> finish) {
  run_then<std::string>(app, std::move(work),
                        [window, finish = std::move(finish)](AppContext& live, Result<std::string> done) {
                          if (live.hooks->window_open(window)) finish(*live.hooks, std::move(done));
                        });
}

void spawn_setup_link_task(const std::shared_ptr<AppContext>& app, WindowId window,
                           std::function<Result<MadeLink>()> work, std::function<void(Result<MadeLink>)> finish) {
  run_then<MadeLink>(app, std::move(work),
                     [window, finish = std::move(finish)](AppContext& live, Result<MadeLink> done) {
                       if (live.hooks->window_open(window)) finish(std::move(done));
                     });
}

}  // namespace quelt::app

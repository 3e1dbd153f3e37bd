#include "app/machines/open_link.h"

#include <optional>
#include <utility>

namespace quelt::app {

namespace {

bool window_still_there(const std::shared_ptr<AppContext>& app, WindowId window) {
  return app && app->hooks != nullptr && !app->hooks->quitting() && app->hooks->window_open(window);
}

}  // namespace

void open_link_task(const std::shared_ptr<AppContext>& app, WindowId window, viewer::Target target, TargetProbe probe,
                    OpenTarget open) {
  std::weak_ptr<AppContext> weak = app;
  // The UI executor is held strongly so that the answer finds its way back
  // and is dropped there by the gate when the app has gone.
  app->background->run([weak, window, ui = app->ui, target = std::move(target), probe = std::move(probe),
                        open = std::move(open)]() mutable {
    auto outcome = std::make_shared<Result<viewer::Target>>(probe(target));
    probe = nullptr;
    ui->post([weak, window, outcome, open = std::move(open)] {
      auto live = weak.lock();
      if (!window_still_there(live, window)) return;
      if (!*outcome) {
        notify_result(*live->hooks, window, JobResult(outcome->error()));
        return;
      }
      open(std::move(**outcome));
    });
  });
}

bool parse_computer_link(const std::shared_ptr<AppContext>& app, WindowId window, std::string_view text,
                         TargetProbe probe, OpenTarget open) {
  std::optional<viewer::Target> target = viewer::parse_target(text);
  if (!target) {
    if (app->hooks != nullptr) notify_result(*app->hooks, window, JobResult(make_error(std::string(kNotALink))));
    return false;
  }
  open_link_task(app, window, std::move(*target), std::move(probe), std::move(open));
  return true;
}

}  // namespace quelt::app

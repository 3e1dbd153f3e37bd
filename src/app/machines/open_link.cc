#include "app/machines/open_link.h"

#include <optional>
#include <utility>

namespace quelt::app {

void open_link_task(const std::shared_ptr<AppContext>& app, WindowId window, viewer::Target target, TargetProbe probe,
                    OpenTarget open) {
  app_work_then(
      app, [target = std::move(target), probe = std::move(probe)] { return probe(target); },
      [window, open = std::move(open)](AppContext& live, Result<viewer::Target> outcome) {
        if (!live.hooks->window_open(window)) return;
        if (!outcome) {
          notify_result(*live.hooks, window, JobResult(outcome.error()));
          return;
        }
        open(std::move(*outcome));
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

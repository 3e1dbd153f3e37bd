// A control's blocking work runs off the UI thread through one runner; its
// outcome comes back as a notice in the window the person acted in, then
// the host state is read again. There is no other completion path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/executor.h"
#include "app/notice.h"
#include "base/result.h"

namespace quelt::app {

// A window by number: it does not keep the window alive.
using WindowId = uint64_t;

// What a job does to the host, for its switch to show while it runs.
enum class HostSwitch : uint8_t { none, off, restart };

// What the runner asks of the app on the UI thread (the Qt app, or a test's
// fake).
class AppHooks {
 public:
  virtual ~AppHooks() = default;
  virtual bool quitting() const = 0;
  virtual bool window_open(WindowId window) const = 0;
  virtual void show_notice(WindowId window, Notice notice) = 0;
  // A one-off reload of the host's state, started at once, applied later.
  virtual void refresh_host_state() = 0;
  // A job that turns the host off, or on or over, runs; `none` when it ended.
  // Its switch shows it is working meanwhile.
  virtual void host_switching(HostSwitch doing) { (void)doing; }
};

// The app as its jobs see it. Jobs hold it weakly: one that ends after the
// app is gone reports nothing.
struct AppContext {
  std::shared_ptr<UiExecutor> ui;
  std::shared_ptr<Background> background;
  AppHooks* hooks = nullptr;  // outlives the context's owner
};

// `work` off the UI thread, then `then(app, answer)` back on it while the app
// lives and isn't quitting; `then(app)` for work with no answer.
template <class Work, class Then>
void app_work_then(const std::shared_ptr<AppContext>& app, Work work, Then then) {
  work_then(app->ui, *app->background, std::weak_ptr<AppContext>(app), std::move(work),
            [then = std::move(then)](AppContext& live, auto&&... answer) {
              if (live.hooks == nullptr || live.hooks->quitting()) return;
              then(live, std::forward<decltype(answer)>(answer)...);
            });
}

// A success text (empty: nothing to say) or an error whose message already
// holds its causes ("message: cause: cause").
using JobResult = Result<std::string>;
// Owns copies of all its inputs, taken when the event fired; never the
// window, a view or the store.
using Job = std::function<JobResult()>;

// An error notice for an error, a success notice for a text, nothing for an
// empty text.
void notify_result(AppHooks& hooks, WindowId window, const JobResult& result);

// Called on the UI thread from an event of `window`; returns at once. The
// job starts on a later turn of the UI loop, runs on the background, and
// its result is shown and the host state refreshed only while the app
// lives, is not quitting and the window is still open. Otherwise the
// report is dropped; what the job did stays done.
// `switches`: what the job does to the host (host_switching is told at
// once, and `none` when it ended, whatever became of the window).
void spawn_background_job(const std::shared_ptr<AppContext>& app, WindowId window, Job job,
                          HostSwitch switches = HostSwitch::none);

}  // namespace quelt::app

// The three tasks that run their work like a job but end in steps of their
// own: installing the update, and making a link on the home page or the
// Invite page. Their work runs on the blocking pool; their ending runs on
// the UI thread only while the app lives and is not quitting, and shows
// its notice only while the window is open.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/jobs.h"
#include "base/result.h"

namespace quelt::app {

struct UpdateTask {
  // The new version's text (app_update_run), on the blocking pool.
  std::function<Result<std::string>()> install;
  // The Store's installing flag off, so the update button is back.
  std::function<void()> clear_installing;
  std::function<void()> relaunch_later;
  std::function<void()> quit;
};

// Success: "Updated to <version>. Reopening…", the relaunch arranged, then
// quit; no refresh. Failure: the flag cleared first (while the window may
// be gone, so the button never sticks at "Updating…"), then the error.
void spawn_update_task(const std::shared_ptr<AppContext>& app, WindowId window, UpdateTask task);

struct MadeLink {
  std::string url;
  std::string text;  // what the page says beside it
  std::string hash;  // its token's as the access store keeps it; empty when unknown
  bool operator==(const MadeLink&) const = default;
};

struct LinkTask {
  std::function<Result<MadeLink>()> make;
  // The page's link-in-progress flag off.
  std::function<void()> clear_in_progress;
  // The made link in place of the one shown.
  std::function<void(MadeLink)> show;
  std::function<void()> redraw;
};

// The flag is cleared first; a failure shows its error and keeps the shown
// link, a success replaces it without a notice; then the host state is
// refreshed and the page redrawn.
void spawn_link_task(const std::shared_ptr<AppContext>& app, WindowId window, LinkTask task);

// The wizard's turn-on: `work` on the blocking pool, then `finish` with its
// result on the UI thread; dropped when the window has gone.
void spawn_turn_on_task(const std::shared_ptr<AppContext>& app, WindowId window, std::function<Result<void>()> work,
                        std::function<void(Result<void>)> finish);

// A job whose ending is its caller's: `work` on the blocking pool, then
// `finish` on the UI thread only while the app lives, isn't quitting and
// the window is open.
void spawn_window_task(const std::shared_ptr<AppContext>& app, WindowId window,
                       std::function<Result<std::string>()> work,
                       std::function<void(AppHooks&, Result<std::string>)> finish);

// The wizard's device link: the same, for a link.
void spawn_setup_link_task(const std::shared_ptr<AppContext>& app, WindowId window,
                           std::function<Result<MadeLink>()> work, std::function<void(Result<MadeLink>)> finish);

}  // namespace quelt::app

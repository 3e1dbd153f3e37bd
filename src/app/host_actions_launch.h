// Programs the app starts for the person at the computer: the browser or
// file manager, the updater, Tailscale's sign-in, Get Help and the app's
// own relaunch. All through the process runner with argument lists; no
// text reaches a shell.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::app {

// Opens an address, file or folder with xdg-open, not waiting and ignoring
// the outcome. "ms-settings:" pages have no counterpart here and do nothing.
void shell_open(std::string_view target);

// This program's own path ("can't find this program's own path: ..." else).
Result<std::filesystem::path> running_program_path();

// `.local/bin/quelt-host` in the home folder when the per-user install put
// it there; else the running program; else that per-user path all the same.
std::filesystem::path installed_exe_path();

// Installs the update and waits, its output going to update.log.
using UpdateRunner = std::function<Result<void>()>;

// The installed program's version after the update (its `--version`'s second word).
Result<std::string> app_update_run(const UpdateRunner& run);

// `tailscale up`, capped at 20 s, the sign-in address opened as soon as it
// is printed; blocks for as long as the command runs (a job, then);
// a user who isn't Tailscale's operator hears how to become one. Empty
// text otherwise; a Tailscale that can't be run is ignored.
Result<std::string> tailscale_launch_app();

// `queltw support` beside `program`, else `program support`; not waited for.
Result<std::string> get_help_launch_from(const Result<std::filesystem::path>& program);
Result<std::string> get_help_launch();

// `queltw app` beside `program`, one second from now, so that it starts
// after this app has quit. Failures are ignored.
void app_relaunch_later_from(const Result<std::filesystem::path>& program);
void app_relaunch_later();

}  // namespace quelt::app

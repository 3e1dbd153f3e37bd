// The host's side of the background supervisor: starting `queltw` at login
// (a systemd user unit wanted by the graphical session, and an XDG autostart
// entry for desktops without that target), starting or restarting it now,
// stopping it and removing the registration, and whether it is installed.
// A machine-wide install (its folder in /etc/quelt/install-dir) starts the
// supervisor for every user by itself and can't be removed from here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::ipc {

// Replaces `install-dir` of the machine folder, the file naming a
// machine-wide install's folder (tests); nothing puts it back.
void launcher_machine_file_override(std::optional<std::filesystem::path> file);

// The machine-wide install folder, when the file names one holding `bin/queltw`.
std::optional<std::filesystem::path> launcher_machine_exe();
// The supervisor to start: the machine-wide one, else `queltw` beside this
// program ("<path> is missing; reinstall Quelt" when it isn't there).
Result<std::filesystem::path> launcher_exe_path();
// A machine-wide install, or the per-user marker.
bool launcher_installed();
// Registers the supervisor for login (per-user) and starts it now.
Result<void> launcher_enable();
// Restarts the host through a running supervisor, or starts one.
Result<void> launcher_start();
inline constexpr std::string_view kNoUserSession =
    "this login has no user session to start Quelt's service in (an SSH login or a headless machine): run `quelt` "
    "here to serve until you stop it, or sign in at the computer's desktop and run `quelt setup` there";
// Stops the supervisor (or a host started by hand) and removes the per-user
// registration; fails when a host of this configuration folder still runs
// after kHostStopWait.
Result<void> launcher_disable();
inline constexpr std::chrono::seconds kHostStopWait{20};
// The pid of a host that serves this configuration folder: its status.json
// is current and the process is there.
std::optional<uint32_t> host_running_pid();
// Waits until no host runs here (one paused or stuck counts, by the control
// socket's lock); the error names the one still running.
Result<void> host_stopped_wait(std::chrono::milliseconds limit);
// Hands `request` (kAgentRestart, kAgentStop) to this user's supervisor.
bool launcher_signal(char request);
// Removes the user unit, its `.wants` link and the autostart entry.
void launcher_run_value_delete();
// `agent` in `quelt` under the local data folder: the supervisor's path.
std::filesystem::path launcher_marker_path();
// {"cmd":"launcher","op":op} to the running host; true when it answered without an error.
bool launcher_ipc_request(std::string_view op);

// Where the registration lives: `systemd/user/quelt.service` and
// `autostart/quelt.desktop` under XDG_CONFIG_HOME (else ~/.config).
std::filesystem::path launcher_unit_path();
std::filesystem::path launcher_autostart_path();
// The two files' text for a supervisor at `queltw`, with QUELT_CONFIG_DIR
// set to `config` when given.
std::string launcher_unit_text(const std::filesystem::path& queltw,
                               const std::optional<std::filesystem::path>& config = std::nullopt);
std::string launcher_autostart_text(const std::filesystem::path& queltw,
                                    const std::optional<std::filesystem::path>& config = std::nullopt);

// `text` as one quoted argument of a desktop entry's Exec key.
std::string desktop_quoted(std::string_view text);

inline constexpr std::string_view kLauncherEveryone =
    "Quelt is installed for everyone on this computer, so it starts for each user. An administrator removes it "
    "with the system's package manager (or by deleting /etc/quelt/install-dir).";

}  // namespace quelt::ipc

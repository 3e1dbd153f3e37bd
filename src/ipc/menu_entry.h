// Quelt in the desktop's list of applications: one desktop entry that opens
// the app through the supervisor and offers the full uninstall as its
// action, with the app icon beside it in the icon theme's folder. A
// machine-wide install's entry is placed by that install, so nothing is
// written per user then. Also the tray's way of opening the app.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace quelt::ipc {

// Where a machine-wide install puts its entry.
inline constexpr const char* kMenuEntryMachinePath = "/usr/share/applications/quelt.desktop";

// The entry's text: `launcher` with `app` from its own folder, `program`
// with `uninstall --everything` as the action, `icon` as the icon.
std::string menu_entry_text(const std::filesystem::path& launcher, const std::filesystem::path& program,
                            const std::filesystem::path& icon);

// `app --install`: the entry's path once written (the machine-wide one,
// after removing a per-user left-over, on a machine-wide install), or the
// first failing step's error. Every step runs again on the next call.
Result<std::filesystem::path> shortcut_create_start_menu();
// Writes the entry for `launcher` ("add Quelt to Installed apps: ..." when
// it can't); nothing on a machine-wide install.
Result<void> installed_apps_entry_write(const std::filesystem::path& launcher);
// Removes the per-user entry and icon; failures are ignored.
void menu_entry_remove();

// The tray's "open the app": the supervisor started with `app`, not waited
// for; without one, the warning "open the app: ..." and nothing else.
void app_open_from_tray();

}  // namespace quelt::ipc

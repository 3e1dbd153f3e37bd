// The rows that edit one host setting directly: a switch or a text input
// bound to a kebab-case key, both inactive with the organisation's note
// while a managed policy pins the key, and the commit of a typed setting
// (Enter or leaving the field) with the save it starts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_table.h"
#include "app/jobs.h"
#include "app/page.h"
#include "app/snapshot.h"

namespace quelt::app {

// "oidc-client-secret" and "ldap-bind-password": write-only in the app.
bool prefs_secret_key(std::string_view key);
// A policy entry for the key, whatever its value.
bool prefs_managed(const HostSnapshot& snapshot, std::string_view key);

// The key's input ("setting-{key}", 250/14 rem), masked for a secret,
// disabled when managed; `text` is what the input holds.
Row prefs_input_row(const HostSnapshot& snapshot, std::string_view key, std::string_view text, std::string title,
                    std::string_view description);
// The switch whose id is the key and whose label is the title.
Row prefs_switch_row(const HostSnapshot& snapshot, std::string_view key, std::string title,
                     std::string_view description, bool on);
// A switch row's click: its new state ("on" or "off") saved.
SettingSwitch prefs_switch_job(std::string_view key, std::string_view value);

// Where a commit lands: the app, its window, the operations and the
// input's text to set (in the root view and on screen).
struct PrefsCommit {
  std::shared_ptr<AppContext> app;
  WindowId window = 0;
  std::shared_ptr<const JobOps> ops;
  std::function<void(std::string_view key, const std::string& text)> set_text;
};

// Trimmed; a value equal to the stored one saves nothing; an empty secret
// does nothing and any other secret empties its input at once. The save
// then shows its error, or "Saved." with the input set to the value as
// stored, then `bind`'s firewall message; the host state is read again.
// Nothing lands once the window or the app has gone.
void prefs_commit_input(std::string_view key, std::string_view text, const PrefsCommit& where);

// The folder picker's answer for `recordings-dir`: the first folder chosen
// (as the system shows the path) saved by a job of the window; a cancelled
// or empty choice, or an app or window gone meanwhile, does nothing.
void recordings_dir_choose_task(const std::weak_ptr<AppContext>& app, WindowId window,
                                std::shared_ptr<const JobOps> ops, const std::vector<std::string>& chosen);

}  // namespace quelt::app

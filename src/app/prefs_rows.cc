#include "app/prefs_rows.h"

#include <utility>

#include "app/host_actions_settings.h"
#include "app/own_tasks.h"
#include "app/start_options.h"
#include "base/text.h"
#include "settings/keys.h"
#include "settings/store.h"

namespace quelt::app {

namespace {

constexpr std::string_view kSaved = "Saved.";
// 250 px at a 14-px rem.
constexpr double kInputRem = 250.0 / 14.0;

// The value as the settings layer shows it; unreadable counts as empty.
std::string stored_value(std::string_view key) {
  auto value = settings_get(settings_load(), key);
  return value ? std::move(*value) : std::string();
}

void save_finished(AppHooks& hooks, const PrefsCommit& where, const std::string& key, Result<std::string> result) {
  const bool secret = prefs_secret_key(key);
  // A `bind` whose rule update failed was saved all the same.
  const bool saved_anyway = !result && key == "bind" && result.message() == kFirewallUpdateFailed;
  if (!result && !saved_anyway) {
    notify_result(hooks, where.window, result);
    hooks.refresh_host_state();
    return;
  }
  if (!secret && where.set_text) where.set_text(key, stored_value(key));
  hooks.show_notice(where.window, Notice{Notice::Kind::success, std::string(kSaved)});
  // The firewall's word on where the host is now reachable.
  if (key == "bind") notify_result(hooks, where.window, result);
  hooks.refresh_host_state();
}

}  // namespace

bool prefs_secret_key(std::string_view key) { return key == "oidc-client-secret" || key == "ldap-bind-password"; }

bool prefs_managed(const HostSnapshot& snapshot, std::string_view key) { return snapshot.policies.contains(key); }

Row prefs_input_row(const HostSnapshot& snapshot, std::string_view key, std::string_view text, std::string title,
                    std::string_view description) {
  const bool managed = prefs_managed(snapshot, key);
  const bool secret = prefs_secret_key(key);
  Control input = text_input(settings_input_id(key), secret ? std::string() : std::string(text), "", secret);
  input.enabled = !managed;
  input.side = static_cast<int>(kInputRem * 14);
  return setting_row(std::move(title), setting_note_managed(description, managed), {std::move(input)});
}

Row prefs_switch_row(const HostSnapshot& snapshot, std::string_view key, std::string title,
                     std::string_view description, bool on) {
  const bool managed = prefs_managed(snapshot, key);
  Control control = toggle(std::string(key), title, on, !managed);
  return setting_row(std::move(title), setting_note_managed(description, managed), {std::move(control)});
}

SettingSwitch prefs_switch_job(std::string_view key, std::string_view value) {
  return SettingSwitch{std::string(key), value == "on"};
}

void prefs_commit_input(std::string_view key, std::string_view typed, const PrefsCommit& where) {
  std::string value(text::trim(typed));
  const bool secret = prefs_secret_key(key);
  if (secret) {
    if (value.empty()) return;
    // Gone from the window before anything is saved.
    if (where.set_text) where.set_text(key, std::string());
  } else if (value == stored_value(key)) {
    return;
  }
  spawn_window_task(
      where.app, where.window, [ops = where.ops, k = std::string(key), value] { return ops->setting_set(k, value); },
      [where, k = std::string(key)](AppHooks& hooks, Result<std::string> result) {
        save_finished(hooks, where, k, std::move(result));
      });
}

void recordings_dir_choose_task(const std::weak_ptr<AppContext>& app, WindowId window,
                                std::shared_ptr<const JobOps> ops, const std::vector<std::string>& chosen) {
  if (chosen.empty() || chosen.front().empty()) return;
  auto live = app.lock();
  if (!live || live->hooks == nullptr || live->hooks->quitting() || !live->hooks->window_open(window)) return;
  spawn_app_job(live, window, SaveRecordingsFolder{chosen.front()}, std::move(ops));
}

}  // namespace quelt::app

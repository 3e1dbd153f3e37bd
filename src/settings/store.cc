#include "settings/store.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/lock_file.h"
#include "base/log.h"
#include "base/store_file.h"
#include "settings/keys.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

void apply_policies(Settings& settings, const ManagedPolicies& policies) {
  for (const auto& rule : kPolicyRules) {
    auto it = policies.find(rule.key);
    if (rule.apply_as_setting && it != policies.end()) {
      // Only the record is overlaid: a policy read changes nothing outside it.
      (void)settings_change(settings, rule.key, it->second);
    }
  }
}

// Marks settings.json as kept here: from then on its absence is damage.
void mark_seen() {
  const fs::path marker = settings_path().parent_path() / "settings.seen";
  std::error_code ec;
  if (!fs::exists(marker, ec)) (void)write_file_atomic(marker, "");
}

// Without a file: the record's defaults, as for a host never set up; once
// a file was kept here, the first-run defaults, so that deleting it never
// runs the host more open than a first run does.
Settings settings_when_missing() {
  std::error_code ec;
  if (!fs::exists(settings_path().parent_path() / "settings.seen", ec)) return Settings{};
  static std::once_flag said;
  std::call_once(said, [] {
    spdlog::warn("settings: {} is gone; the first-run defaults hold (asking before guests) until settings are saved",
                 log_escape(settings_path().string()));
  });
  return settings_first_run_defaults();
}

// A change while the file can't be used would write a fresh install's
// choices over the owner's: refused until it is repaired or removed.
Error damaged_refusal(const StoredSettings& stored) {
  return Error{settings_path().string() + " couldn't be used (" + stored.problem +
               "); repair it or remove it, and then change the setting"};
}

Result<void> save_locked(const Settings& settings) {
  ManagedPolicies policies = policy_read_managed();
  StoredSettings stored = settings_read_stored();
  Settings copy = settings;
  for (const auto& rule : kPolicyRules) {
    if (!rule.apply_as_setting || !policies.contains(rule.key)) continue;
    auto kept = settings_get(stored.settings, rule.key);
    if (!kept) return kept.error();
    if (auto r = settings_change(copy, rule.key, *kept); !r) return r.error();
  }
  auto text = settings_to_json(copy);
  if (!text) return text.error();
  fs::path path = settings_path();
  if (stored.state == StoredSettings::State::kInvalid) return damaged_refusal(stored);
  if (auto written = write_file_atomic(path, *text); !written) return written;
  mark_seen();
  return {};
}

// The settings are re-read at every policy rebuild (every few seconds under
// traffic), so an unusable file is reported when it is first found unusable
// and again only when it changes, not at every read.
void warn_unusable_once(const StoredSettings& stored) {
  static std::mutex mutex;
  static std::optional<std::string> warned;
  std::lock_guard lock(mutex);
  if (stored.state != StoredSettings::State::kInvalid) {
    warned.reset();
    return;
  }
  fs::path path = settings_path();
  struct stat st {};
  std::string seen = path.string() + '\n' + stored.problem;
  if (::stat(path.c_str(), &st) == 0) {
    seen += '\n' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
            std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
  }
  if (warned == seen) return;
  warned = seen;
  spdlog::warn("settings: {} couldn't be used ({}); {}", log_escape(path.string()), log_escape(stored.problem),
               kSafeSideText);
}

// What a change is made on: the file's record, the first-run defaults
// without one; none while it can't be used.
Result<Settings> load_for_change() {
  StoredSettings stored = settings_read_stored();
  warn_unusable_once(stored);
  if (stored.state == StoredSettings::State::kInvalid) return damaged_refusal(stored);
  if (stored.state == StoredSettings::State::kMissing) stored.settings = settings_when_missing();
  apply_policies(stored.settings, policy_read_managed());
  return stored.settings;
}

}  // namespace

Settings settings_first_run_defaults() {
  Settings s;
  s.ask_guests = true;
  return s;
}

Settings settings_safe_side() {
  Settings s = settings_first_run_defaults();
  s.ask_everyone = true;
  s.bind = {"127.0.0.1"};
  // The owner's posture rules are unknown: a device must at least say which
  // system it runs, and a passkey must verify its person.
  s.posture_os = posture_known_systems();
  s.posture_passkey_uv = true;
  return s;
}

Settings settings_load() {
  StoredSettings stored = settings_read_stored();
  warn_unusable_once(stored);
  if (stored.state == StoredSettings::State::kInvalid) stored.settings = settings_safe_side();
  if (stored.state == StoredSettings::State::kMissing) stored.settings = settings_when_missing();
  apply_policies(stored.settings, policy_read_managed());
  return stored.settings;
}

Result<void> settings_save(const Settings& settings) {
  auto lock = LockFile::acquire(settings_lock_path());
  if (!lock) return lock.error();
  return save_locked(settings);
}

Result<void> settings_update(const std::function<Result<void>(Settings&)>& change) {
  auto lock = LockFile::acquire(settings_lock_path());
  if (!lock) return lock.error();
  auto settings = load_for_change();
  if (!settings) return settings.error();
  if (auto r = change(*settings); !r) return r;
  return save_locked(*settings);
}

void settings_first_run() {
  auto lock = LockFile::acquire(settings_lock_path());
  if (!lock) {
    spdlog::warn("setup: can't save the default settings: {}", lock.message());
    return;
  }
  struct stat st;
  if (::stat(settings_path().c_str(), &st) == 0) return;
  Settings settings = settings_load();
  if (!policy_check_setting(policy_read_managed(), "ask-guests", "on")) return;
  if (!settings_set(settings, "ask-guests", "on")) return;
  if (auto r = save_locked(settings); !r) spdlog::warn("setup: can't save the default settings: {}", r.message());
}

Result<void> settings_set_unless_managed(Settings& settings, std::string_view key, std::string_view value) {
  if (auto r = policy_check_setting(policy_read_managed(), key, value); !r) return r;
  return settings_set(settings, key, value);
}

Result<void> settings_update_key(std::string_view key, std::string_view value) {
  auto lock = LockFile::acquire(settings_lock_path());
  if (!lock) return lock.error();
  auto loaded = load_for_change();
  if (!loaded) return loaded.error();
  const Settings before = std::move(*loaded);
  if (auto r = policy_check_setting(policy_read_managed(), key, value); !r) return r;
  Settings after = before;
  auto effect = settings_change(after, key, value);
  if (!effect) return effect.error();
  if (auto r = save_locked(after); !r) return r;
  // What the change does outside the record comes once the record is
  // written; when it fails, the record goes back to what it was.
  if (*effect) {
    if (auto r = (*effect)(); !r) {
      (void)save_locked(before);
      return r;
    }
  }
  return {};
}

}  // namespace quelt

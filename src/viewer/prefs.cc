#include "viewer/prefs.h"

#include <chrono>
#include <functional>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/lock_file.h"
#include "json/declare.h"
#include "paths/paths.h"
#include "viewer/protect.h"

namespace quelt::viewer {

// Absent choices are left out; null reads as absent.
QUELT_JSON_RECORD(MachinePrefs, QUELT_F(swap, omit), QUELT_F(audio, omit), QUELT_F(volume, omit), QUELT_F(pass, omit),
                  QUELT_F(token, omit));

namespace {

std::filesystem::path prefs_path() { return config_dir() / "viewer.json"; }

// The pass and the token as used: opened, or absent when they can't be.
MachinePrefs opened(MachinePrefs p) {
  if (p.token) p.token = unprotect_text(*p.token);
  if (p.pass) {
    if (auto text = unprotect_text(p.pass->first)) {
      p.pass->first = std::move(*text);
    } else {
      p.pass.reset();
    }
  }
  return p;
}

// A plain pass or token is sealed at the entry's next change; a sealed one
// stays as it is, byte for byte, even when it can't be opened now.
void seal_plain(MachinePrefs& p) {
  if (p.token && !is_protected_text(*p.token)) p.token = protect_text(*p.token);
  if (p.pass && !is_protected_text(p.pass->first)) p.pass->first = protect_text(p.pass->first);
}

// One change of one host's entry, under the file's lock. A file that can't
// be read as prefs is kept aside rather than overwritten. Failures are silent.
void change(const std::string& host, const std::function<void(MachinePrefs&)>& fn) {
  const auto path = prefs_path();
  (void)create_dirs(path.parent_path());
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) return;
  ViewerPrefs prefs;
  ReadOutcome read = read_file(path);
  if (read.bytes) {
    if (auto parsed = viewer_prefs_parse(*read.bytes)) {
      prefs = std::move(*parsed);
    } else if (!keep_file_aside(path)) {
      return;
    }
  } else if (!read.failure.missing) {
    return;  // a file we can't read is left alone
  }
  MachinePrefs& entry = prefs[host];
  fn(entry);
  seal_plain(entry);
  (void)write_file_replace(path, viewer_prefs_text(prefs));
}

}  // namespace

std::optional<ViewerPrefs> viewer_prefs_parse(std::string_view text) {
  auto prefs = json::value_from_json<ViewerPrefs>(text);
  if (!prefs) return std::nullopt;
  return std::move(*prefs);
}

std::string viewer_prefs_text(const ViewerPrefs& prefs) { return json::pretty(json::value_to_json(prefs)); }

ViewerPrefs load_viewer_prefs() {
  ReadOutcome read = read_file(prefs_path());
  if (!read.bytes) return {};
  ViewerPrefs prefs = viewer_prefs_parse(*read.bytes).value_or(ViewerPrefs{});
  for (auto& [host, p] : prefs) p = opened(std::move(p));
  return prefs;
}

MachinePrefs load_machine_prefs(const std::string& host) {
  ViewerPrefs all = load_viewer_prefs();
  auto it = all.find(host);
  return it == all.end() ? MachinePrefs{} : it->second;
}

std::optional<std::string> load_machine_credential(const std::string& host, int64_t now) {
  if (now < 0) return std::nullopt;
  MachinePrefs p = load_machine_prefs(host);
  if (!p.pass || p.pass->second <= static_cast<uint64_t>(now)) return std::nullopt;
  return p.pass->first;
}

std::optional<std::string> load_machine_credential(const std::string& host) {
  return load_machine_credential(host, static_cast<int64_t>(unix_time_s()));
}

void viewer_prefs_set_flag(const std::string& host, PrefFlag field, bool on) {
  change(host, [&](MachinePrefs& p) { (field == PrefFlag::kSwap ? p.swap : p.audio) = on; });
}

void viewer_prefs_set_volume(const std::string& host, float volume) {
  change(host, [&](MachinePrefs& p) { p.volume = volume; });
}

void viewer_prefs_set_token(const std::string& host, std::string token) {
  change(host, [&](MachinePrefs& p) { p.token = std::move(token); });
}

void viewer_prefs_set_pass(const std::string& host, std::string pass, uint64_t expires) {
  change(host, [&](MachinePrefs& p) { p.pass = std::pair{std::move(pass), expires}; });
}

void viewer_prefs_clear_credentials(const std::string& host) {
  change(host, [&](MachinePrefs& p) {
    p.pass.reset();
    p.token.reset();
  });
}

}  // namespace quelt::viewer

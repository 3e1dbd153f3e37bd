#include "viewer/prefs.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/lock_file.h"
#include "base/store_file.h"
#include "json/declare.h"
#include "paths/paths.h"
#include "viewer/protect.h"

namespace quelt::viewer {

// Absent choices are left out; null reads as absent.
QUELT_JSON_RECORD(MachinePrefs, QUELT_F(swap, omit), QUELT_F(audio, omit), QUELT_F(volume, omit), QUELT_F(pass, omit),
                  QUELT_F(token, omit));

namespace {

std::filesystem::path prefs_path() { return config_dir() / "viewer.json"; }

// Secrets that couldn't be sealed (no keyring, or none answered in time):
// kept for this process only, never written in clear, and written sealed
// once the keyring gives its key.
struct SessionSecrets {
  std::mutex mu;
  std::map<std::string, MachinePrefs> held;  // only `pass` and `token` set
  bool flush_asked = false;
};

SessionSecrets& session_secrets() {
  static auto* s = new SessionSecrets;  // outlives every thread that may still use it
  return *s;
}

std::atomic<bool> g_session_only{false};

void change(const std::string& host, const std::function<void(MachinePrefs&)>& fn);

// The held secrets into the file, sealed: run when the keyring's key comes.
void flush_session_secrets() {
  std::map<std::string, MachinePrefs> held;
  {
    std::lock_guard lock(session_secrets().mu);
    held.swap(session_secrets().held);
  }
  for (auto& entry : held) {
    const MachinePrefs& secrets = entry.second;
    change(entry.first, [&](MachinePrefs& p) {
      if (secrets.token) p.token = secrets.token;
      if (secrets.pass) p.pass = secrets.pass;
    });
  }
}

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
// stays as it is, byte for byte, even when it can't be opened now. A new
// one that can't be sealed is held for the session instead and the file
// keeps what it held before (a plain one an earlier version wrote stays as
// it was). Whether one was held.
bool seal_plain(const std::string& host, MachinePrefs& p, const MachinePrefs& before) {
  bool held = false;
  auto hold = [&](auto MachinePrefs::*field, auto value) {
    std::lock_guard lock(session_secrets().mu);
    session_secrets().held[host].*field = std::move(value);
    p.*field = before.*field;
    held = true;
  };
  if (p.token && !is_protected_text(*p.token)) {
    if (auto sealed = protect_text(*p.token)) {
      p.token = std::move(*sealed);
    } else if (p.token != before.token) {
      hold(&MachinePrefs::token, p.token);
    }
  }
  if (p.pass && !is_protected_text(p.pass->first)) {
    if (auto sealed = protect_text(p.pass->first)) {
      p.pass->first = std::move(*sealed);
    } else if (p.pass != before.pass) {
      hold(&MachinePrefs::pass, p.pass);
    }
  }
  return held;
}

// Held secrets go to the file once the keyring gives its key; asked once.
void hold_until_sealed() {
  g_session_only.store(true);
  {
    std::lock_guard lock(session_secrets().mu);
    if (std::exchange(session_secrets().flush_asked, true)) return;
  }
  viewer_data_key_when_ready([] { flush_session_secrets(); });
}

// One change of one host's entry, under the file's lock. A file that can't
// be read as prefs is kept aside rather than overwritten. A failed write is
// logged (once until one succeeds): the change is then not remembered.
void change(const std::string& host, const std::function<void(MachinePrefs&)>& fn) {
  const auto path = prefs_path();
  (void)create_dirs(path.parent_path());
  auto lock = LockFile::acquire(lock_path_for(path));
  // A read-only folder loses the change: said, as a failed write is.
  if (!lock) {
    (void)store_write_said(path, "viewer", Result<void>(lock.error()));
    return;
  }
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
  const MachinePrefs before = entry;
  fn(entry);
  const bool held = seal_plain(host, entry, before);
  (void)store_write_said(path, "viewer", write_file_replace(path, viewer_prefs_text(prefs)));
  if (held) hold_until_sealed();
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
  ViewerPrefs prefs;
  if (read.bytes) prefs = viewer_prefs_parse(*read.bytes).value_or(ViewerPrefs{});
  for (auto& [host, p] : prefs) p = opened(std::move(p));
  // What this session holds unsealed is newer than what the file has.
  std::lock_guard lock(session_secrets().mu);
  for (const auto& [host, held] : session_secrets().held) {
    MachinePrefs& p = prefs[host];
    if (held.token) p.token = held.token;
    if (held.pass) p.pass = held.pass;
  }
  return prefs;
}

bool viewer_secrets_session_only() { return g_session_only.load(); }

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
  {
    std::lock_guard lock(session_secrets().mu);
    session_secrets().held.erase(host);
  }
  change(host, [&](MachinePrefs& p) {
    p.pass.reset();
    p.token.reset();
  });
}

}  // namespace quelt::viewer

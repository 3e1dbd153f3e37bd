#include "viewer/prefs.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/json_io.h"
#include "base/lock_file.h"
#include "paths/paths.h"

namespace quelt::viewer {
namespace {

using json = nlohmann::ordered_json;

std::filesystem::path prefs_path() { return config_dir() / "viewer.json"; }

std::optional<MachinePrefs> entry_from(const json& e) {
  if (!e.is_object()) return std::nullopt;
  MachinePrefs p;
  for (const auto& [key, v] : e.items()) {
    if (v.is_null()) continue;
    if (key == "swap" || key == "audio") {
      if (!v.is_boolean()) return std::nullopt;
      (key == "swap" ? p.swap : p.audio) = v.get<bool>();
    } else if (key == "volume") {
      if (!v.is_number()) return std::nullopt;
      p.volume = v.get<float>();
    } else if (key == "pass") {
      if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_number_unsigned()) return std::nullopt;
      p.pass = std::pair{v[0].get<std::string>(), v[1].get<uint64_t>()};
    } else if (key == "token") {
      if (!v.is_string()) return std::nullopt;
      p.token = v.get<std::string>();
    }
  }
  return p;
}

// A single-precision value written the short way it reads (0.7, not 0.699999988).
double float_text_value(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

json entry_to(const MachinePrefs& p) {
  json e = json::object();
  if (p.swap) e["swap"] = *p.swap;
  if (p.audio) e["audio"] = *p.audio;
  if (p.volume) e["volume"] = float_text_value(*p.volume);
  if (p.pass) e["pass"] = json::array({p.pass->first, p.pass->second});
  if (p.token) e["token"] = *p.token;
  return e;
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
  fn(prefs[host]);
  (void)write_file_replace(path, viewer_prefs_text(prefs));
}

}  // namespace

std::optional<ViewerPrefs> viewer_prefs_parse(std::string_view text) {
  auto doc = json_parse_object(text);
  if (!doc) return std::nullopt;
  ViewerPrefs out;
  for (const auto& [host, e] : doc->items()) {
    auto entry = entry_from(e);
    if (!entry) return std::nullopt;
    out[host] = std::move(*entry);
  }
  return out;
}

std::string viewer_prefs_text(const ViewerPrefs& prefs) {
  json doc = json::object();
  for (const auto& [host, p] : prefs) doc[host] = entry_to(p);
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

ViewerPrefs load_viewer_prefs() {
  ReadOutcome read = read_file(prefs_path());
  if (!read.bytes) return {};
  return viewer_prefs_parse(*read.bytes).value_or(ViewerPrefs{});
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

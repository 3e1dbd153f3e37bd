#include "fleet/fleet.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/number.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "json/declare.h"
#include "json/traits.h"
#include "paths/paths.h"

namespace quelt {

QUELT_JSON_RECORD(FleetManager, QUELT_F(cred), QUELT_F(key), QUELT_F(added));

namespace fs = std::filesystem;

namespace {

struct ActionLogEntry {
  uint64_t t = 0;
  std::string action;
  std::string arg;
  std::string passkey;
  bool ok = false;
  std::string message;
};
QUELT_JSON_RECORD(ActionLogEntry, QUELT_F(t), QUELT_F(action), QUELT_F(arg), QUELT_F(passkey), QUELT_F(ok),
                  QUELT_F(message));

// The first n characters; each bad UTF-8 byte counts as one.
std::string first_chars(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) {
    if (!text::utf8_next(s, pos)) ++pos;
  }
  return std::string(s.substr(0, pos));
}

std::vector<FleetManager> pinned_load(const char* name) {
  auto read = read_file(fleet_dir() / name);
  if (!read.bytes) return {};
  auto list = json::value_from_json<std::vector<FleetManager>>(*read.bytes);
  return list ? std::move(*list) : std::vector<FleetManager>{};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

fs::path fleet_dir() { return config_dir() / "fleet"; }

fs::path account_file_path() { return config_dir() / "account.json"; }

Result<void> fleet_set_enabled(bool on) {
  if (auto made = create_dirs(fleet_dir()); !made) return made;
  if (!on) {
    remove_quietly(fleet_dir() / "enabled");
    return {};
  }
  return write_file_atomic(fleet_dir() / "enabled", "");
}

bool fleet_is_enabled() {
  std::error_code ec;
  return fs::exists(fleet_dir() / "enabled", ec);
}

std::optional<uint64_t> fleet_last_report_age() {
  auto read = read_file(fleet_dir() / "last");
  if (!read.bytes) return std::nullopt;
  auto last = parse_decimal<uint64_t>(text::trim(*read.bytes));
  if (!last) return std::nullopt;
  const uint64_t now = unix_time_s();
  return now > *last ? now - *last : 0;
}

std::vector<FleetManager> fleet_openers_load() { return pinned_load("openers.json"); }
std::vector<FleetManager> fleet_managers_load() { return pinned_load("managers.json"); }
size_t fleet_openers_count() { return fleet_openers_load().size(); }
size_t fleet_managers_count() { return fleet_managers_load().size(); }

Result<size_t> fleet_managers_clear() {
  const size_t count = fleet_managers_count();
  for (const char* name : {"managers.json", "enroll.json"}) {
    std::error_code ec;
    fs::remove(fleet_dir() / name, ec);
    if (ec) return make_error(fs_error("couldn't remove", fleet_dir() / name, ec.value()));
  }
  return count;
}

void fleet_actions_log_append(std::string_view action, std::string_view arg, std::string_view passkey, bool ok,
                              std::string_view message) {
  ActionLogEntry entry{
      unix_time_s(), std::string(action), std::string(arg), std::string(passkey), ok, first_chars(message, 200)};
  if (!create_dirs(fleet_dir())) return;
  std::string line = json::to_json(entry);
  line.push_back('\n');
  // One write of the whole line, so lines from overlapping commands never mix.
  UniqueFd fd(::open((fleet_dir() / "actions.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  [[maybe_unused]] ssize_t n = ::write(fd.get(), line.data(), line.size());
}

std::vector<std::string> fleet_actions_log_tail(size_t n) {
  auto read = read_file(fleet_dir() / "actions.log");
  if (!read.bytes) return {};
  std::vector<std::string> entries;
  for (std::string_view line : text::split_any(*read.bytes, "\n")) {
    auto value = json::value_from_json<json::Any>(line);
    if (value) entries.push_back(value->text());
  }
  if (entries.size() > n) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(n));
  return entries;
}

}  // namespace quelt

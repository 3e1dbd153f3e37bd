#include "fleet/fleet.h"

#include <system_error>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/number.h"
#include "base/text.h"
#include "json/declare.h"
#include "json/traits.h"
#include "paths/paths.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

struct Manager {
  std::string cred;
  std::string key;
  uint64_t added = 0;
};
QUELT_JSON_RECORD(Manager, QUELT_F(cred), QUELT_F(key), QUELT_F(added));

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Error not_here() { return make_error(std::string(kFleetServiceMissing)); }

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

size_t fleet_managers_count() {
  auto read = read_file(fleet_dir() / "managers.json");
  if (!read.bytes) return 0;
  auto managers = json::value_from_json<std::vector<Manager>>(*read.bytes);
  return managers ? managers->size() : 0;
}

Result<size_t> fleet_managers_clear() {
  const size_t count = fleet_managers_count();
  for (const char* name : {"managers.json", "enroll.json"}) {
    std::error_code ec;
    fs::remove(fleet_dir() / name, ec);
    if (ec) return make_error(fs_error("couldn't remove", fleet_dir() / name, ec.value()));
  }
  return count;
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

void fleet_sign_out() { remove_quietly(account_file_path()); }

Result<FleetClaim> fleet_claim() { return not_here(); }
Result<uint64_t> fleet_unclaim() { return not_here(); }
Result<AppLogin> fleet_app_login_start() { return not_here(); }
Result<bool> account_sign_in_finish(const AppLogin&) { return not_here(); }

Result<std::optional<std::vector<AccountComputer>>> fleet_account_computers() {
  std::error_code ec;
  if (!fs::exists(account_file_path(), ec)) return std::optional<std::vector<AccountComputer>>();
  return not_here();
}

Result<std::string> fleet_report_build(FleetReportKind) { return not_here(); }
Result<std::string> fleet_manage_begin() { return not_here(); }

}  // namespace quelt

namespace quelt {

FleetCommandOutcome fleet_run_command(std::string_view, const messages::rendezvous::Assertion&) {
  return {std::string(kFleetManagementMissing), false, FleetAfterStep::kNone};
}

Result<std::string> fleet_enroll(std::string_view, std::string_view, std::string_view) {
  return make_error(std::string(kFleetManagementMissing));
}

}  // namespace quelt

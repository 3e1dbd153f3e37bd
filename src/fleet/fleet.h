// The fleet and account state of this computer: the files in `fleet` of the
// configuration folder (the reporting marker, the last report's time, the
// manager passkeys, an open enrolment, the actions log) and `account.json`.
// What talks to the service (claims, sign-in, reports, manage links) is not
// built yet: each of those answers that it is not available here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::messages::rendezvous {
struct Assertion;
}

namespace quelt {

std::filesystem::path fleet_dir();
// `account.json` in the configuration folder: the app's account session.
std::filesystem::path account_file_path();

// Creates `fleet`; on writes the empty marker `enabled`, off deletes it
// (ignoring errors).
Result<void> fleet_set_enabled(bool on);
bool fleet_is_enabled();

// Seconds since the last report (the unix seconds in `last`), when known.
std::optional<uint64_t> fleet_last_report_age();

// Manager passkeys in `managers.json`: an array of complete entries, any
// bad entry (or file) counting as none.
size_t fleet_managers_count();
// Deletes `managers.json` and `enroll.json`; the count there was.
Result<size_t> fleet_managers_clear();

// The last n lines of `actions.log` that read as JSON values, compact,
// oldest first.
std::vector<std::string> fleet_actions_log_tail(size_t n);

// Forgets the account session (the service is not told: no client yet).
void fleet_sign_out();

// ---- The service's side (not built yet) ---------------------------------

inline constexpr std::string_view kFleetServiceMissing = "the account service isn't available in this build";

struct FleetClaim {
  std::string url;
  std::string name;
  uint64_t expires = 0;
};
Result<FleetClaim> fleet_claim();
// The number of accounts this computer was removed from.
Result<uint64_t> fleet_unclaim();

struct AppLogin {
  std::string url;
  uint64_t expires = 0;
  std::string secret;
};
Result<AppLogin> fleet_app_login_start();
// True once signed in, false while the owner hasn't confirmed yet.
Result<bool> account_sign_in_finish(const AppLogin& login);

struct AccountComputer {
  std::string id;
  std::string key;
  std::string name;
  bool online = false;
};
// None when not signed in (no account.json).
Result<std::optional<std::vector<AccountComputer>>> fleet_account_computers();

enum class FleetReportKind { kReport, kDelete };
// The report sent, as compact JSON.
Result<std::string> fleet_report_build(FleetReportKind kind);

// The one-time link to confirm a manage enrolment at the service.
Result<std::string> fleet_manage_begin();

// ---- Fleet management (not built yet) -------------------------------------

inline constexpr std::string_view kFleetManagementMissing = "fleet management isn't available on this computer";

// What is done after a command's result has left.
enum class FleetAfterStep { kNone, kRestartHost, kRestartComputer };

struct FleetCommandOutcome {
  std::string message;
  bool ok = false;
  FleetAfterStep after = FleetAfterStep::kNone;
};

// A command from the rendezvous service (`cmd` is its JSON text) signed with
// a manager's passkey. Until fleet management is built: ok false with
// kFleetManagementMissing, and nothing after.
FleetCommandOutcome fleet_run_command(std::string_view cmd, const messages::rendezvous::Assertion& assertion);

// A manager passkey to pin. Until fleet management is built:
// kFleetManagementMissing.
Result<std::string> fleet_enroll(std::string_view key, std::string_view cred, std::string_view mac);

}  // namespace quelt

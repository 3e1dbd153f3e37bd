// The fleet and account state of this computer: the files in `fleet` of the
// configuration folder (the reporting marker, the last report's time, the
// manager passkeys, an open enrolment, the actions log) and `account.json`.
// What talks to the account service: claims, sign-in, the account's
// computers, enrolment links and the fleet report.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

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

// One pinned passkey: its credential id as received, its 65-byte P-256
// point in base64url and when it was pinned.
struct FleetManager {
  std::string cred;
  std::string key;
  uint64_t added = 0;
};
QUELT_JSON_DECLARE(FleetManager);

// The pinned passkeys: openers in `openers.json` may let a viewer in, managers
// in `managers.json` may send signed commands. Each file is an array of
// complete entries; any bad entry (or file) counts as none.
std::vector<FleetManager> fleet_openers_load();
std::vector<FleetManager> fleet_managers_load();
size_t fleet_openers_count();
size_t fleet_managers_count();
// Deletes `managers.json` and `enroll.json`; the count there was.
Result<size_t> fleet_managers_clear();

// One line of `actions.log`, the message cut to 200 characters; a failure
// drops the entry.
void fleet_actions_log_append(std::string_view action, std::string_view arg, std::string_view passkey, bool ok,
                              std::string_view message);
// The last n lines of `actions.log` that read as JSON values, compact,
// oldest first.
std::vector<std::string> fleet_actions_log_tail(size_t n);

// Ends the account session at the service (its answer ignored) and forgets it.
void fleet_sign_out();

// ---- The account service -------------------------------------------------

// The app's session at the service: it counts only while its base is the
// current service base.
struct Account {
  std::string base;
  std::string token;
};
std::optional<Account> fleet_account_load();

// POSTs `body` (JSON text) to the service base without its trailing "/" and
// `path`; the JSON of a 2xx answer (null when not JSON), else the answer's
// "error" text or "the server said no"; "reach <base>: ..." without an answer.
Result<std::string> fleet_post_json(std::string_view path, std::string_view body);

struct FleetClaim {
  std::string url;
  std::string name;
  uint64_t expires = 0;
};
// Under the computer's name for people (sysinfo_display_name), or `computer_name`.
Result<FleetClaim> fleet_claim();
Result<FleetClaim> fleet_claim(std::string_view computer_name);
// The number of accounts this computer was removed from.
Result<uint64_t> fleet_unclaim();

struct AppLogin {
  std::string url;
  uint64_t expires = 0;
  std::string secret;
  std::string base;
};
Result<AppLogin> fleet_app_login_start();
Result<AppLogin> fleet_app_login_start(std::string_view computer_name);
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
// Gathers this computer's facts (the fixed test facts when QUELT_FLEET_FAKE
// is set) and sends them signed; kDelete sends the empty report that asks
// the service to forget them. The facts as compact JSON. Blocks (up to two
// requests and 5.5 s between them): call it on a worker thread.
Result<std::string> fleet_report_build(FleetReportKind kind);
// Whether the loop's next tick sends a report: reporting on and none sent
// for `period_s`.
bool fleet_report_due(uint64_t period_s = 900);

// Every tick, a report when one is due; a failure is logged and tried again
// at the next tick. Until `stop` answers true (asked after each tick).
struct FleetReportTimes {
  std::chrono::milliseconds tick{30'000};
  uint64_t period_s = 900;
};
// `wait` waits out a tick (a sleep when not given); `stop` ends the loop after it.
void fleet_report_loop(const FleetReportTimes& times, const std::function<bool()>& stop,
                       const std::function<void(std::chrono::milliseconds)>& wait = {});
// The host's loop, on a thread of its own until the host stops.
void fleet_report_thread_spawn();

// Enrolments pin a passkey of the account: a fresh pin for 15 minutes in
// `enroll.json` (managers) or `enroll-open.json` (openers), carried by a link
// opened where the account is signed in. The manage link, or the opener part
// (host id "." pin) a claim appends.
Result<std::string> fleet_manage_begin();
Result<std::string> fleet_open_begin();

// Pins the passkey `key` (a P-256 SubjectPublicKeyInfo, base64) with the
// credential id `cred` when `mac` proves the enrolment link was seen: as an
// opener when the open enrolment vouches for it, else as a manager.
Result<std::string> fleet_enroll(std::string_view key, std::string_view cred, std::string_view mac);

bool fleet_managers_any();
// `managers.json` through `managers.tmp`.
Result<void> fleet_managers_save(const std::vector<FleetManager>& managers);

}  // namespace quelt

// `quelt status` as text and `quelt feedback`: the report is made from the
// status file and a few facts of this computer, never by asking the host;
// feedback goes out through the program's HTTP client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/print.h"
#include "service/feedback.h"
#include "state/status.h"

namespace quelt::cli {

// What the report needs besides the status record.
struct StatusFacts {
  uint64_t now = 0;  // seconds since 1970
  bool launcher_installed = false;
  // The checkout's scripts/run.sh when this program was built inside it.
  std::optional<std::filesystem::path> run_script;
  // Virtual game pads can be made; otherwise why not.
  Result<void> controllers;
  // Why settings.json couldn't be used, when it couldn't.
  std::optional<std::string> settings_problem;
  // A host answers on the control socket although its status.json is
  // missing or stale: it can't write its folder.
  bool socket_answers = false;
  // Why a running host's control socket can't be reached (the commands
  // that go through it then fail), when it can't.
  std::optional<std::string> socket_problem;
  // A host holds this folder (its control socket's lock) but gave no reply
  // in time: its pid (0 unknown), and whether a signal paused it.
  std::optional<uint32_t> silent_host;
  bool silent_host_paused = false;
};
StatusFacts status_facts_now();

// What a command that needs the host's status says of a host that answers
// its socket but can't write status.json (one line, no newline).
std::string status_unwritable_text();

// The text of `quelt status`: "isn't running" with a hint for a missing or
// stale record, else one line per fact and the reachability line.
std::string status_report_text(const std::optional<Status>& status, const StatusFacts& facts);
// What a stopped host gives `quelt status` (the text), as service managers do
// for a stopped service; a running one gives 0, and so does `--json`.
inline constexpr int kStatusNotRunning = 3;
// Prints the report (JSON or text); the exit status it stands for.
int status_report(bool json, const Print& print);

Result<void> feedback_command(const std::vector<std::string>& words, const Print& print,
                              std::string_view endpoint = kFeedbackEndpoint);

}  // namespace quelt::cli

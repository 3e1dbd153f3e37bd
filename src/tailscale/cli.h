// The one way to the Tailscale command-line tool: where it is (worked out
// once per process) and a run of it with a time limit whose standard output
// is read as one JSON value. Blocking runs go to the process's blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace quelt::tailscale {

using Json = nlohmann::ordered_json;
template <class T>
using Task = boost::asio::awaitable<T>;

inline constexpr std::chrono::seconds kRunLimit{5};
inline constexpr std::chrono::seconds kProbeLimit{5};

// "tailscale" (found on PATH at each start). The first call probes the tool
// with `version`; the second candidate of other systems has no place here.
// Later calls return the kept value; concurrent first callers wait for one
// probe. Blocking for up to the probe's limit.
const std::string& tailscale_cli_path();

// Whether `tailscale version` ends with code 0 within the probe's limit (a
// tool still running then is killed with its process group).
bool tailscale_version_answers();

// Runs the tool with `args` (the first names it in errors) under `limit`:
// the answer as one JSON value with its members in the tool's order, or
// "tailscale {} didn't answer in {}s", "tailscale {}: {}" with its whole
// standard error, the start error or the JSON reader's error. Blocking.
Result<Json> tailscale_run_blocking(const std::vector<std::string>& args, std::chrono::seconds limit = kRunLimit);

// The same on the blocking pool.
Task<Result<Json>> tailscale_run(std::vector<std::string> args);

// Reads exactly one JSON value (white space around it allowed); the
// reader's error otherwise.
Result<Json> json_value_from_text(std::string_view text);

}  // namespace quelt::tailscale

// An installed host as the background service runs it: its programs run to
// their end, its pid read from the status file, a wait for a condition.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

// Runs an installed program to its end with the user's environment.
inline ProcessOutput run_installed(const std::filesystem::path& program, std::vector<std::string> args) {
  ProcessCommand c;
  c.program = program.string();
  c.args = std::move(args);
  c.timeout = std::chrono::seconds(120);
  auto got = process_run(c);
  return got ? *got : ProcessOutput{};
}

inline pid_t status_pid(const std::filesystem::path& config) {
  std::smatch m;
  const std::string status = slurp(config / "status.json");
  if (!std::regex_search(status, m, std::regex("\"pid\": ([0-9]+)"))) return 0;
  return static_cast<pid_t>(std::stoi(m[1]));
}

inline bool eventually(const std::function<bool()>& check, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return check();
}

}  // namespace quelt::testing

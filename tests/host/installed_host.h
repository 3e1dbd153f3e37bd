// An installed host as the background service runs it: its programs run to
// their end, its pid read from the status file, a wait for a condition.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "run_program.h"
#include "testing/build_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

// `bin` under `root` holding the host and the supervisor (hard links: the
// sanitizer build is big, and each program still sees the folder as its
// own) and the `quelt` the supervisor runs: the host in test mode on
// loopback, on two free ports kept across its restarts. False when the
// build and `root` are on different file systems.
inline bool install_programs(const std::filesystem::path& bin) {
  namespace fs = std::filesystem;
  fs::create_directories(bin);
  std::error_code ec;
  if (place_host_program(bin / "quelt-host")) return false;
  fs::create_hard_link(build_program("supervisor/queltw"), bin / "queltw", ec);
  if (ec) return false;
  // Its logs beside it: a program outside an installed layout would log
  // into the source tree.
  std::ofstream(bin / "quelt")
      << "#!/bin/sh\nexec \"$(dirname \"$0\")/quelt-host\" --test --bind 127.0.0.1 --http-port " << free_port()
      << " --wt-port " << free_port(SOCK_DGRAM) << " --log-dir \"$(dirname \"$0\")/../logs\" \"$@\"\n";
  fs::permissions(bin / "quelt", fs::perms::owner_all);
  return true;
}

// Runs an installed program to its end with the user's environment and `env`'s changes.
inline ProcessOutput run_installed(const std::filesystem::path& program, std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  ProcessCommand c;
  c.program = program.string();
  c.args = std::move(args);
  c.env = std::move(env);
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

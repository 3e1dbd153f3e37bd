// Test helper: moves the calling thread, and so the threads and children it
// starts later, into a network namespace of its own: `lo` up, a veth pair
// with 10.77.0.1/24 and a default route that leads nowhere (Chromium gathers
// WebRTC candidates only on such an interface, never on loopback), and the
// resolver's name servers unreachable so names fail at once. Nothing inside
// reaches the machine's own interfaces. Needs root; call it before any
// other thread of the test starts.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace quelt::testing {

inline constexpr const char* kNetnsAddress = "10.77.0.1";

// Nothing when the namespace is ready (entered before by this process
// counts), else why it can't be made.
inline std::optional<std::string> enter_test_netns() {
  static std::optional<std::optional<std::string>> done;
  if (done) return *done;
  auto fail = [&](std::string why) {
    done = why;
    return why;
  };
  if (::geteuid() != 0) return fail("network namespaces need root");
  if (::unshare(CLONE_NEWNET) != 0) return fail("unshare(CLONE_NEWNET) failed");
  const std::vector<std::vector<std::string>> steps = {
      {"link", "set", "lo", "up"},
      {"link", "add", "quelt0", "type", "veth", "peer", "name", "quelt1"},
      {"addr", "add", std::string(kNetnsAddress) + "/24", "dev", "quelt0"},
      {"link", "set", "quelt0", "up"},
      {"link", "set", "quelt1", "up"},
      {"route", "add", "default", "via", "10.77.0.2", "dev", "quelt0"},
  };
  for (const auto& args : steps) {
    auto r = process_run({"ip", args, std::nullopt, {}, std::nullopt, std::chrono::seconds(10)});
    if (!r.ok() || !r->success()) {
      std::string line = "ip";
      for (const auto& a : args) line += " " + a;
      return fail(line + " failed" + (r.ok() ? ": " + r->err : ""));
    }
  }
  std::ifstream resolv("/etc/resolv.conf");
  for (std::string line; std::getline(resolv, line);) {
    std::istringstream words(line);
    std::string key, server;
    if (words >> key >> server && key == "nameserver" && server.find(':') == std::string::npos) {
      (void)process_run({"ip", {"route", "add", "unreachable", server + "/32"}, std::nullopt, {}, std::nullopt,
                         std::chrono::seconds(10)});
    }
  }
  done = std::optional<std::string>();
  return std::nullopt;
}

}  // namespace quelt::testing

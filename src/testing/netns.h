// Test helper: moves the calling thread, and so the threads and children it
// starts later, into a network namespace of its own (for good, or for a
// scope): `lo` up, a veth pair
// with 10.77.0.1/24 and a default route that leads nowhere (Chromium gathers
// WebRTC candidates only on such an interface, never on loopback), and the
// resolver's name servers unreachable so names fail at once. Nothing inside
// reaches the machine's own interfaces. Needs root; call it before any
// other thread of the test starts.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quelt::testing {

// Runs `ip` with the arguments, its output dropped; whether it succeeded.
inline bool run_ip(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ip"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "ip", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline constexpr const char* kNetnsAddress = "10.77.0.1";

// Moves the calling thread into a new namespace and sets it up: nothing
// when it is ready, else why not.
inline std::optional<std::string> make_test_netns() {
  auto fail = [](std::string why) { return why; };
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
    if (!run_ip(args)) {
      std::string line = "ip";
      for (const auto& a : args) line += " " + a;
      return fail(line + " failed");
    }
  }
  std::ifstream resolv("/etc/resolv.conf");
  for (std::string line; std::getline(resolv, line);) {
    std::istringstream words(line);
    std::string key, server;
    if (words >> key >> server && key == "nameserver" && server.find(':') == std::string::npos) {
      (void)run_ip({"route", "add", "unreachable", server + "/32"});
    }
  }
  return std::nullopt;
}

// Nothing when the namespace is ready (entered before by this process
// counts), else why it can't be made. The thread stays in it for good.
inline std::optional<std::string> enter_test_netns() {
  static const std::optional<std::string> done = make_test_netns();
  return done;
}

// The calling thread in a namespace of its own for the object's life, then
// back where it was: the other cases of a test program then bind and connect
// in the namespace their process started in. Threads started meanwhile stay
// in it, so a process-wide pool must have its threads before.
class TestNetnsScope {
 public:
  TestNetnsScope() : before_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    why_not_ =
        before_ < 0 ? std::optional<std::string>("can't keep this thread's network namespace") : make_test_netns();
  }
  ~TestNetnsScope() {
    if (before_ < 0) return;
    (void)::setns(before_, CLONE_NEWNET);
    ::close(before_);
  }
  TestNetnsScope(const TestNetnsScope&) = delete;
  TestNetnsScope& operator=(const TestNetnsScope&) = delete;
  const std::optional<std::string>& why_not() const { return why_not_; }

 private:
  int before_;
  std::optional<std::string> why_not_;
};

}  // namespace quelt::testing

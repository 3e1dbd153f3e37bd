// python3-dbusmock services for a test on a private bus standing in for the
// system bus (a `PrivateBus` of testing/desktop_bus.h: its address is in
// DBUS_SYSTEM_BUS_ADDRESS of this process, which children inherit), so
// nothing reaches the machine's own bus. Both end with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

// What a finished program gave: its exit code (-1 when it didn't exit) and output.
struct PlainRun {
  int code = -1;
  std::string out;
  bool success() const { return code == 0; }
};

// Runs `argv` to its end, reading its standard output.
inline PlainRun run_plain(std::vector<std::string> argv) {
  PlainRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
  return run;
}

class PrivateSystemBus {
 public:
  PrivateSystemBus() = default;
  ~PrivateSystemBus() {
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) end_program(*it);
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  const std::string& address() const { return bus_.address(); }
  std::filesystem::path dir() const { return dir_.path(); }

  // Runs a dbusmock template ("logind", "upower") with JSON `parameters`;
  // its method calls are logged to the file returned. True once `name` answers.
  bool mock(const std::string& tmpl, const std::string& name, const std::string& parameters = "{}") {
    const auto log = call_log(tmpl);
    services_.push_back(spawn_program(
        {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", tmpl, "-p", parameters, "-l", log.string()}, {},
        dir_.path() / (tmpl + ".out")));
    for (int i = 0; i < 400; ++i) {
      if (busctl({"status", name}).success()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::filesystem::path call_log(const std::string& tmpl) const { return dir_.path() / (tmpl + ".calls"); }

  // busctl on this bus; how it ended and its output.
  PlainRun busctl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/busctl", "--address=" + address()});
    return run_plain(std::move(args));
  }
  // logind's ListInhibitors as busctl prints it.
  std::string inhibitors() const {
    return busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                   "ListInhibitors"})
        .out;
  }

 private:
  TempDir dir_;
  PrivateBus bus_{PrivateBus::Stands::kSystem};
  std::vector<pid_t> services_;
};

}  // namespace quelt::testing

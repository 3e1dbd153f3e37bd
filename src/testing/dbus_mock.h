// A private system bus for a test and python3-dbusmock services on it: the
// bus's address is put in DBUS_SYSTEM_BUS_ADDRESS of this process (children
// inherit it), so nothing reaches the machine's own bus. Both end with the
// object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace quelt::testing {

// Starts `argv` with this environment; the child's pid.
inline pid_t spawn_plain(std::vector<std::string> argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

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

inline void end_plain(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

class PrivateSystemBus {
 public:
  PrivateSystemBus()
      : address_("unix:path=" + (dir_.path() / "bus").string()),
        env_("DBUS_SYSTEM_BUS_ADDRESS", address_) {
    pid_ = spawn_plain({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_.path() / "bus"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~PrivateSystemBus() {
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) end_plain(*it);
    end_plain(pid_);
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  const std::string& address() const { return address_; }
  std::filesystem::path dir() const { return dir_.path(); }

  // Runs a dbusmock template ("logind", "upower") with JSON `parameters`;
  // its method calls are logged to the file returned. True once `name` answers.
  bool mock(const std::string& tmpl, const std::string& name, const std::string& parameters = "{}") {
    const auto log = call_log(tmpl);
    services_.push_back(spawn_plain(
        {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", tmpl, "-p", parameters, "-l", log.string()}));
    for (int i = 0; i < 400; ++i) {
      if (busctl({"status", name}).success()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::filesystem::path call_log(const std::string& tmpl) const { return dir_.path() / (tmpl + ".calls"); }

  // busctl on this bus; how it ended and its output.
  PlainRun busctl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/busctl", "--address=" + address_});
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
  std::string address_;
  ScopedEnv env_;
  pid_t pid_ = -1;
  std::vector<pid_t> services_;
};

}  // namespace quelt::testing

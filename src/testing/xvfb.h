// An Xvfb server of a test's own on a free display number (Xvfb picks it and
// reports it), stopped when the object goes. `reason()` tells why not when
// it couldn't start, for the test to skip with.
//
// Start it in the test process's own network namespace, never from a thread
// that entered another: Xvfb counts a number as taken only while its
// abstract socket is bound, and abstract sockets belong to a namespace, so a
// server started inside another takes a number a server outside holds too.
// The two then share one socket file in /tmp/.X11-unix, and a client that
// connects through the file (as one in another namespace must) reaches the
// wrong server, or none once the other server removes the file at its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"

extern char** environ;

namespace quelt::testing {

// Ends an X server child and reaps it. A SIGTERM that lands just before the
// server goes back to waiting for clients can be missed, so it is sent again
// and, after a few seconds, the server is killed.
inline void stop_x_server(pid_t& pid) {
  if (pid <= 0) return;
  int status = 0;
  for (int tries = 0; tries < 500; ++tries) {  // 5 s in steps of 10 ms
    if (tries % 50 == 0) ::kill(pid, SIGTERM);
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    ::usleep(10 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// The display number an X server started with `-displayfd` writes, without
// its line feed; empty when none comes within 15 s.
inline std::string read_display_number(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  const size_t end = number.find('\n');
  return end == std::string::npos ? std::string() : number.substr(0, end);
}

class Xvfb {
 public:
  // `more`: further server arguments ("-auth", a file).
  explicit Xvfb(const std::string& size = "1920x1080x24", const std::vector<std::string>& more = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      reason_ = "no pipe";
      return;
    }
    UniqueFd number_read(fds[0]), number_write(fds[1]);
    // The child's end must survive exec: give it a fixed number without CLOEXEC.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, number_write.get(), 3);
    UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (devnull.valid()) {
      posix_spawn_file_actions_adddup2(&fa, devnull.get(), 1);
      posix_spawn_file_actions_adddup2(&fa, devnull.get(), 2);
    }
    // -noreset: the server keeps its monitors when its last client leaves.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    devnull.reset();
    number_write.reset();
    if (rc != 0) {
      pid_ = -1;
      reason_ = "Xvfb can't be started (is the xvfb package installed?)";
      return;
    }
    const std::string number = read_display_number(number_read.get());
    number_read.reset();
    if (number.empty()) {
      reason_ = "Xvfb didn't report a display number";
      stop();
      return;
    }
    display_ = ":" + number;
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& reason() const { return reason_; }
  pid_t pid() const { return pid_; }

  // A server that had to be killed leaves its lock file and socket behind,
  // which would keep its number from the next server and fail a test that
  // takes the number over: they go as a server ending by itself takes them.
  void stop() {
    const pid_t was = pid_;
    stop_x_server(pid_);
    if (was <= 0 || display_.empty()) return;
    const std::string number = display_.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    char text[32] = {};
    UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::read(fd.get(), text, sizeof text - 1) <= 0 || std::atoi(text) != was) return;
    ::unlink(lock.c_str());
    ::unlink(("/tmp/.X11-unix/X" + number).c_str());
  }

  // Runs xrandr against this server; true when it exited with 0.
  bool xrandr(const std::vector<std::string>& more) const {
    std::vector<std::string> args = {"xrandr", "-display", display_};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid, "xrandr", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string reason_;
};

}  // namespace quelt::testing

// Skips the test, saying why, when the server isn't there.
#define QUELT_NEED_XVFB(x) \
  if (!(x).ok()) GTEST_SKIP() << "no X server for this test: " << (x).reason()

// A nested X server of a test's own: Xephyr shown as a window on an outer
// server (an Xvfb of the test), on a free display number it reports itself,
// stopped when the object goes. Input typed into its window on the outer
// server reaches the inner one from Xephyr's own keyboard and pointer, as
// from real devices. `reason()` tells why not when it couldn't start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "testing/xvfb.h"

extern char** environ;

namespace quelt::testing {

class Xephyr {
 public:
  Xephyr(const std::string& outer_display, const std::string& size = "800x600") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      reason_ = "no pipe";
      return;
    }
    UniqueFd number_read(fds[0]), number_write(fds[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, number_write.get(), 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xephyr", "-displayfd", "3", "-screen", size, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"DISPLAY=" + outer_display};
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "Xephyr", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    number_write.reset();
    if (rc != 0) {
      pid_ = -1;
      reason_ = "Xephyr can't be started (is the xserver-xephyr package installed?)";
      return;
    }
    const std::string number = read_display_number(number_read.get());
    if (number.empty()) {
      reason_ = "Xephyr didn't report a display number";
      stop();
      return;
    }
    display_ = ":" + number;
  }
  ~Xephyr() { stop(); }
  Xephyr(const Xephyr&) = delete;
  Xephyr& operator=(const Xephyr&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& reason() const { return reason_; }

  void stop() { stop_x_server(pid_); }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string reason_;
};

}  // namespace quelt::testing

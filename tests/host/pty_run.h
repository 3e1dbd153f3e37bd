// A program of the build in a pseudo terminal of its own, read until a text
// shows, for the interactive commands' tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pty.h"
#include "tests/host/run_program.h"

namespace quelt::viewer {

// A program in a pseudo terminal, read until a text shows.
class PtyRun {
 public:
  PtyRun(const std::filesystem::path& config, std::vector<std::string> args, std::vector<std::string> env = {}) {
    PtyCommand c;
    c.program = testing::host_program().string();
    c.args = std::move(args);
    c.environment = {"LANG=C.UTF-8", "TERM=xterm-256color", "PATH=/usr/bin:/bin",
                     "QUELT_CONFIG_DIR=" + config.string()};
    c.environment.insert(c.environment.end(), env.begin(), env.end());
    auto child = pty_spawn(c);
    EXPECT_TRUE(child.ok()) << child.message();
    if (child) child_ = std::move(*child);
  }
  ~PtyRun() {
    if (child_.pid > 0 && !reaped_) {
      pty_session_kill(child_.pid);
      child_reap(child_.pid);
    }
  }
  bool wait_for(const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen_.find(needle, from_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{child_.master.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(child_.master.get(), buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<size_t>(n));
    }
    from_ = seen_.find(needle, from_) + needle.size();
    return true;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(child_.master.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int finish() {
    auto end = child_wait_keep(child_.pid);
    // Drain what is left to read before the child goes.
    wait_for("\x01never");
    child_reap(child_.pid);
    reaped_ = true;
    return end && end->exited ? end->code : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  PtyChild child_;
  bool reaped_ = false;
  std::string seen_;
  size_t from_ = 0;
};

}  // namespace quelt::viewer

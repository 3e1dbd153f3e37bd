// Test helper: a headless Chromium on one page, in its own process group
// and profile folder, its output kept in a log file the test can read.
// `extra_flags` go before the page's address (for example
// "--remote-debugging-port=0", after which the DevTools client in
// devtools.h finds the browser through profile_dir()).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quelt::testing {

class Chromium {
 public:
  Chromium(const std::filesystem::path& dir, const std::string& url, const std::vector<std::string>& extra_flags = {})
      : log_(dir / "chromium.log"), profile_(dir / "profile") {
    const std::string profile = "--user-data-dir=" + profile_.string();
    std::vector<std::string> args = {"/usr/bin/chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-first-run",
                                     "--enable-logging=stderr",
                                     "--log-level=0",
                                     profile};
    args.insert(args.end(), extra_flags.begin(), extra_flags.end());
    args.push_back(url);
    if (const char* netlog = std::getenv("QUELT_CHROMIUM_NETLOG"))
      args.insert(args.end() - 1, std::string("--log-net-log=") + netlog);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that its helper processes end with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~Chromium() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  const std::filesystem::path& profile_dir() const { return profile_; }
  std::string log_tail() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
  }

  std::string log_all() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path log_;
  std::filesystem::path profile_;
  pid_t pid_ = -1;
};

// Chromium's renderer refused a message from its own network process: when
// that message was a WebTransport close, the page's `closed` promise rejects
// with "Connection lost." instead of giving the code and reason the server
// sent (seen about once in twenty runs, with the close and the end of the
// CONNECT stream in the network log every time).
inline bool chromium_refused_an_internal_message(const std::string& log) {
  return log.find("Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER") != std::string::npos;
}

}  // namespace quelt::testing

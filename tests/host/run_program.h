// Runs the built quelt-host as a child process with pipes on its standard
// output and error, for tests that look at a real process. When the test has
// failed by the time the child goes, its output and its host log are written
// to the test's standard error, so a failure seen once can be read.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "paths/program_library.h"
#include "testing/build_program.h"
#include "testing/shell_output.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

// The program of the build tree this program belongs to (its file, not the
// `quelt-host` link beside it: tests copy and link it elsewhere).
inline std::filesystem::path host_program() { return build_program("src/quelt"); }

// How place_host_program puts the files in place.
enum class Placing { kLink, kLinkOrCopy, kCopy };

// The program at `to` and its library where it loads it from (lib/quelt
// above `to`'s folder), as an install lays them out. Hard links keep the big
// sanitizer build from being copied; kLink fails across file systems.
inline std::error_code place_host_program(const std::filesystem::path& to, Placing how = Placing::kLink) {
  namespace fs = std::filesystem;
  const fs::path library = program_library_path(kHostLibrary, to);
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::create_directories(library.parent_path(), ec);
  for (const auto& [from, dest] :
       {std::pair{host_program(), to}, std::pair{build_program(std::string("lib/quelt/") + kHostLibrary), library}}) {
    ec.clear();
    if (how != Placing::kCopy) fs::create_hard_link(from, dest, ec);
    if (how == Placing::kCopy || (ec && how == Placing::kLinkOrCopy)) {
      ec.clear();
      fs::copy_file(from, dest, ec);
    }
    if (ec) return ec;
  }
  return ec;
}

class Child {
 public:
  // `env` entries are "NAME=value" added to (or replacing in) this process's environment,
  // or "NAME" alone for one left out;
  // `in_child` runs in the child just before the program starts (system calls only).
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
        const std::filesystem::path& program = host_program(), const std::function<void()>& in_child = {})
      : args_(args) {
    // Everything the child needs is made before the fork: a child of a
    // process with other threads may only make system calls, since a lock
    // another thread held at the fork (the allocator's) stays held in it.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& o) {
        return std::string_view(o).substr(0, o.find('=')) == name;
      });
      if (!replaced) env_texts.emplace_back(entry);
    }
    // A later entry for a name replaces an earlier one, as setenv would.
    for (size_t i = 0; i < env.size(); ++i) {
      const auto name = std::string_view(env[i]).substr(0, env[i].find('='));
      const bool later =
          std::any_of(env.begin() + static_cast<std::ptrdiff_t>(i) + 1, env.end(),
                      [&](const std::string& o) { return std::string_view(o).substr(0, o.find('=')) == name; });
      if (!later && env[i].find('=') != std::string::npos) env_texts.push_back(env[i]);
    }
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program.string();
    std::vector<std::string> copy = args;
    std::vector<char*> argv{prog.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // A test killed by its time limit takes its host with it; a host left
      // behind would hold ports and a core for the rest of the run.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      if (in_child) in_child();
      ::execve(prog.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    // Benchmarks start children too, outside any test.
    const bool report =
        pid_ > 0 && ::testing::UnitTest::GetInstance()->current_test_info() != nullptr && ::testing::Test::HasFailure();
    // Where a child still running waits, read before it is killed.
    const std::string threads = report && code_ == kRunning ? threads_report(pid_) : std::string();
    if (pid_ > 0 && code_ == kRunning) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report) {
      pump(0);
      std::cerr << failure_report(threads);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads what is there, waiting up to `ms`.
  void pump(int ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, ms) <= 0) return;
    char buf[4096];
    for (auto [fd, sink] : {std::pair{out_fd_, &out_}, std::pair{err_fd_, &err_}}) {
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) sink->append(buf, static_cast<size_t>(n));
    }
  }

  // Waits until `ready` holds or the time is up; false on time-out or exit.
  bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pump(50);
      if (ready()) return true;
      if (exited()) return ready();
    }
    return false;
  }

  bool exited() {
    if (code_ != kRunning) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pump(0);
    return true;
  }

  // The exit code (128 + signal when killed), waiting up to `limit`; -1 on time-out.
  // Generous: a loaded machine starts the sanitizer build slowly.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!exited()) {
      if (std::chrono::steady_clock::now() > end) return -1;
      pump(20);
    }
    pump(0);
    return code_;
  }

  // The program's arguments, how it ended, the end of its standard output
  // and error, and the end of its host log when it was given --log-dir.
  std::string failure_report(const std::string& threads = {}) const {
    constexpr size_t kTail = 64 * 1024;
    auto tail = [](const std::string& text) {
      return text.size() <= kTail ? text : "[…]" + text.substr(text.size() - kTail);
    };
    std::string line;
    for (const auto& a : args_) line += " " + a;
    std::string out =
        "--- quelt-host" + line + " (pid " + std::to_string(pid_) + ", " +
        (code_ == kRunning ? std::string("killed at the end of the test") : "ended with " + std::to_string(code_)) +
        ")\n--- its standard output:\n" + tail(out_) + "\n--- its standard error:\n" + tail(err_) + "\n";
    // Still running: where each of its threads waited, for a start that hangs.
    if (code_ == kRunning)
      out += "--- its threads (name state wait):\n" + (threads.empty() ? threads_report(pid_) : threads);
    for (size_t i = 0; i + 1 < args_.size(); ++i) {
      if (args_[i] != "--log-dir") continue;
      const auto log = std::filesystem::path(args_[i + 1]) / "host.log";
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      out += "--- " + log.string() + ":\n" + (in ? tail(text.str()) : std::string("(not there)")) + "\n";
    }
    return out + "---\n";
  }

 private:
  static std::string first_line(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
  }
  static std::string threads_report(pid_t pid) {
    std::string out;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
      std::string state;
      std::ifstream status(t.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0) state = line.substr(6);
      }
      out += "  " + first_line(t.path() / "comm") + state + " " + first_line(t.path() / "wchan") + "\n";
    }
    return out;
  }
  static constexpr int kRunning = -1000;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int code_ = kRunning;
  std::string out_;
  std::string err_;
};

// What a finished run of the program gave.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the program to its end (exit code -1 when it outlives `limit`).
inline Outcome run_to_exit(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  Child c(args, env);
  int code = c.wait(limit);
  return {code, c.out(), c.err()};
}

}  // namespace quelt::testing

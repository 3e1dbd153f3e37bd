// A PulseAudio server of a test's own: a private runtime folder, one null
// output named "speakers" (described as "Test Speakers"), anonymous access
// over its own socket, no system daemon touched. While it runs, PULSE_SERVER
// points this process (and the children it starts) at it. `reason()` tells
// why not when it couldn't start, for the test to skip with.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

extern char** environ;

namespace quelt::testing {

class PulseServer {
 public:
  PulseServer() : socket_((dir_ / "native").string()), server_env_("PULSE_SERVER", "unix:" + socket_) {
    if (dir_.path().empty()) {
      reason_ = "no temporary folder";
      return;
    }
    start();
  }
  ~PulseServer() { stop(); }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Ends the server (as if it crashed); `start` brings a fresh one up on the
  // same socket.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
  }

  bool start() {
    if (pid_ > 0) return true;
    std::vector<std::string> env_text = {"HOME=" + dir_.path().string(), "XDG_RUNTIME_DIR=" + dir_.path().string(),
                                         "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
                                         "PULSE_STATE_PATH=" + (dir_ / "state").string(), "PATH=/usr/bin:/bin"};
    std::vector<std::string> args = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disallow-exit=no",
        "--log-target=stderr",
        "--log-level=error",
        "-L",
        "module-null-sink sink_name=speakers sink_properties='device.description=\"Test Speakers\"'",
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = ::posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      reason_ = "pulseaudio can't be started (is the pulseaudio package installed?)";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(socket_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        reason_ = "pulseaudio ended at start";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    reason_ = "pulseaudio didn't open its socket";
    return false;
  }

 private:
  TempDir dir_;
  std::string socket_;
  ScopedEnv server_env_;
  pid_t pid_ = -1;
  std::string reason_;
};

}  // namespace quelt::testing

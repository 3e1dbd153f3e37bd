// A host on the real desktop path (no --test) of an X display the caller
// started, with its own configuration and log folders and free loopback
// ports; the sound server is whatever PULSE_SERVER names in this process.
#pragma once

#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "tests/host/run_program.h"

namespace quelt::testing {

class DesktopHost {
 public:
  static constexpr const char* kToken = "desktop-host-token-0123456789";

  explicit DesktopHost(std::string display, std::vector<std::string> env = {})
      : display_(std::move(display)),
        env_(std::move(env)),
        http_port_(free_port(SOCK_STREAM)),
        wt_port_(free_port(SOCK_DGRAM)) {
    std::filesystem::create_directories(config());
    std::filesystem::permissions(config(), std::filesystem::perms::owner_all);
    std::ofstream(config() / "token") << kToken << "\n";
    std::filesystem::permissions(config() / "token",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // False when the host did not come up listening within the limit.
  bool start(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> env{"QUELT_CONFIG_DIR=" + config().string(), "QUELT_NO_MENUBAR=1", "DISPLAY=" + display_};
    env.insert(env.end(), env_.begin(), env_.end());
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"--bind", "127.0.0.1", "--http-port", std::to_string(http_port_), "--wt-port",
                                 std::to_string(wt_port_), "--log-dir", (dir_.path() / "logs").string()},
        env);
    return child_->wait_for([&] { return log().find("WebTransport listening on") != std::string::npos; }, limit);
  }
  // The exit code after SIGTERM (-1 when it did not end).
  int stop() {
    if (!child_) return -1;
    ::kill(child_->pid(), SIGTERM);
    return child_->wait(std::chrono::seconds(20));
  }

  std::string log() {
    std::ifstream in(dir_.path() / "logs" / "host.log");
    std::stringstream ss;
    ss << in.rdbuf();
    if (child_) {
      child_->pump(0);
      ss << child_->err();
    }
    return ss.str();
  }
  bool log_has(const std::string& needle) { return log().find(needle) != std::string::npos; }
  std::filesystem::path config() const { return dir_.path() / "config"; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  Child& child() { return *child_; }

 private:
  TempDir dir_;
  std::string display_;
  std::vector<std::string> env_;
  uint16_t http_port_, wt_port_;
  std::unique_ptr<Child> child_;
};

}  // namespace quelt::testing

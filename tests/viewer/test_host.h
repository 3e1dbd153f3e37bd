// A test-mode host of the test's own on loopback, for the viewer's
// end-to-end tests, and small helpers around it.
#pragma once

#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/client_msg.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "tests/host/run_program.h"
#include "viewer/shared.h"

namespace quelt::viewer {

using testing::Child;

inline constexpr const char* kToken = "viewer-test-token-0123456789";

// A control message written as JSON, read as the host reads it (a test that
// writes one the host wouldn't take fails here, not at the host).
inline messages::ClientMsg client_msg(const nlohmann::ordered_json& j) {
  auto msg = messages::client_msg_from_json(j.dump());
  if (!msg) {
    ADD_FAILURE() << "not a control message: " << j.dump() << ": " << msg.message();
    return messages::client::Thumbs{};
  }
  return std::move(*msg);
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string link_text(const LinkState& s) {
  if (auto* c = std::get_if<LinkConnecting>(&s)) return "connecting: " + c->text;
  if (auto* r = std::get_if<LinkRefused>(&s)) return "refused: " + r->text;
  return "live";
}

template <class P>
bool wait_until(P pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One test-mode host with its own folders; the token file ends in a line
// break, as an editor leaves it.
class Host {
 public:
  // `shared`: another host's configuration folder, used by both.
  explicit Host(std::vector<std::string> env = {}, std::optional<std::filesystem::path> shared = std::nullopt)
      : env_(std::move(env)),
        config_(shared ? *shared : dir_.path() / "config"),
        http_port_(testing::free_port(SOCK_STREAM)),
        wt_port_(testing::free_port(SOCK_DGRAM)) {
    std::filesystem::create_directories(config());
    std::filesystem::permissions(config(), std::filesystem::perms::owner_all);
    std::ofstream(config() / "token") << kToken << "\n";
    std::filesystem::permissions(config() / "token",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // Off: the host of a real desktop, the one of DISPLAY in `env`.
  void set_test_mode(bool on) { test_mode_ = on; }
  // `more`: further arguments, after the test ones.
  void start(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--bind",      "127.0.0.1",
                                  "--http-port", std::to_string(http_port_),
                                  "--wt-port",   std::to_string(wt_port_),
                                  "--log-dir",   (dir_.path() / "logs").string()};
    if (test_mode_) args.insert(args.begin(), "--test");
    args.insert(args.end(), more.begin(), more.end());
    child_ = std::make_unique<Child>(std::move(args), environment());
    ASSERT_TRUE(child_->wait_for([&] { return log().find("WebTransport listening on") != std::string::npos; },
                                 std::chrono::seconds(30)))
        << log();
  }
  void stop() {
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    EXPECT_EQ(child_->wait(std::chrono::seconds(15)), 0) << log();
  }
  std::string log() { return slurp(dir_.path() / "logs" / "host.log") + (child_ ? child_->err() : std::string()); }
  size_t count(const std::string& needle) {
    std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  const std::filesystem::path& config() const { return config_; }
  // The web port to listen on, before `start`.
  void set_http_port(uint16_t port) { http_port_ = port; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  uint16_t wt_port() const { return wt_port_; }
  Child& child() { return *child_; }

 private:
  std::vector<std::string> environment() const {
    std::vector<std::string> env{"QUELT_CONFIG_DIR=" + config().string(), "QUELT_NO_MENUBAR=1"};
    // A home of its own unless the test gives one: uploads land in its Downloads.
    if (std::none_of(env_.begin(), env_.end(), [](const std::string& e) { return e.starts_with("HOME="); })) {
      std::filesystem::create_directories(dir_.path() / "home");
      env.push_back("HOME=" + (dir_.path() / "home").string());
    }
    env.insert(env.end(), env_.begin(), env_.end());
    return env;
  }
  std::vector<std::string> env_;
  testing::TempDir dir_;
  std::filesystem::path config_;
  uint16_t http_port_, wt_port_;
  bool test_mode_ = true;
  std::unique_ptr<Child> child_;
};

}  // namespace quelt::viewer

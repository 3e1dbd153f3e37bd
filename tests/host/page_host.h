// A test-mode quelt-host on loopback whose web folder holds one page of
// tests/host, for the tests that drive it from headless Chromium.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "testing/free_port.h"

namespace quelt::testing {

class PageHost {
 public:
  // `dir` gets the host's web/, logs/ and config/ folders; `page` is served as `served_as`.
  PageHost(const std::filesystem::path& dir, const std::string& page, const std::string& served_as,
           std::vector<std::string> env = {})
      : dir_(dir) {
    namespace fs = std::filesystem;
    const char* src = std::getenv("QUELT_SOURCE_DIR");
    const fs::path from = fs::path(src ? src : ".") / "tests" / "host" / page;
    if (!fs::exists(from)) {
      missing_ = from.string();
      return;
    }
    fs::create_directories(dir / "web");
    fs::copy_file(from, dir / "web" / served_as, fs::copy_options::overwrite_existing);
    // The pages' shared script goes beside them.
    fs::copy_file(from.parent_path() / "session_wire.js", dir / "web" / "session_wire.js",
                  fs::copy_options::overwrite_existing);
    page_ = from;
    http_port_ = free_port(SOCK_STREAM);
    wt_port_ = free_port(SOCK_DGRAM);
    env.push_back("QUELT_CONFIG_DIR=" + (dir / "config").string());
    env.push_back("QUELT_NO_MENUBAR=1");
    host_ = std::make_unique<Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port_),
                                 "--wt-port", std::to_string(wt_port_), "--log-dir", (dir / "logs").string(),
                                 "--web-dir", (dir / "web").string()},
        env);
  }

  // Waits until the host listens for sessions.
  ::testing::AssertionResult ready(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!missing_.empty()) return ::testing::AssertionFailure() << "no page at " << missing_;
    if (logs("WebTransport listening on", limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << log();
  }

  // Waits until `what` appears in the host's log.
  bool logs(const std::string& what, std::chrono::milliseconds limit) {
    return host_ && host_->wait_for([&] { return log().find(what) != std::string::npos; }, limit);
  }

  uint16_t http_port() const { return http_port_; }
  uint16_t wt_port() const { return wt_port_; }
  // The page in the source tree, for loading it from a file.
  const std::filesystem::path& page() const { return page_; }
  std::string log() const { return read_text(dir_ / "logs" / "host.log") + (host_ ? host_->err() : ""); }
  // The owner's token as the host wrote it, without its line end.
  std::string token() const {
    const std::string t = read_text(dir_ / "config" / "token");
    const auto end = t.find_last_not_of(" \r\n");
    return end == std::string::npos ? std::string() : t.substr(0, end + 1);
  }

 private:
  static std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;
  std::string missing_;
  std::filesystem::path page_;
  uint16_t http_port_ = 0;
  uint16_t wt_port_ = 0;
  std::unique_ptr<Child> host_;
};

}  // namespace quelt::testing

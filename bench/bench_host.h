// A test-mode host of a bench's own on loopback ports, drawing the
// animated test page at a given size and 60 fps.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "tests/host/run_program.h"

namespace quelt::bench {

// HOME and the XDG folders of this run (and of the hosts it starts) under
// `root`, so nothing of the user's own is read or written; the runtime
// folder is owner-only, as the control socket wants it, and has a short
// name: a socket's path must fit in 107 bytes.
inline void use_own_home(const std::filesystem::path& root) {
  for (auto [name, folder] : {std::pair{"HOME", "home"},
                              {"XDG_CONFIG_HOME", "config"},
                              {"XDG_DATA_HOME", "data"},
                              {"XDG_CACHE_HOME", "cache"},
                              {"XDG_STATE_HOME", "state"},
                              {"XDG_RUNTIME_DIR", "run"}}) {
    const auto dir = root / folder;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    ::setenv(name, dir.c_str(), 1);
  }
}

// The wall-clock time of a test-mode host's stamp zero (`/test/stamp-origin`
// on its HTTP port), which the stamps it draws count from.
inline std::optional<double> test_stamp_origin(uint16_t http) {
  FILE* p =
      ::popen(("curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(http) + "/test/stamp-origin").c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  const size_t at = out.find("\"originMs\":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(out.c_str() + at + 11, nullptr);
}

// A test-mode host of this run's own on loopback ports.
struct Host {
  quelt::testing::TempDir dir;
  uint16_t http = quelt::testing::free_port(SOCK_STREAM), wt = quelt::testing::free_port(SOCK_DGRAM);
  std::string token = "viewer-delay-bench-token-0123456789";
  std::string remote_key;               // as its remote link carries it, once it registered
  std::vector<std::string> extra_args;  // after the usual ones
  std::vector<std::string> extra_env;   // beside the usual ones
  std::unique_ptr<quelt::testing::Child> child;

  std::string log() {
    std::ifstream in(dir.path() / "logs" / "host.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool start(uint64_t w, uint64_t h, const std::string& service, uint32_t fps = 60) {
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config);
    std::vector<std::string> env{"QUELT_CONFIG_DIR=" + config.string(), "QUELT_NO_MENUBAR=1",
                                 "QUELT_TEST_SIZE=" + std::to_string(w) + "x" + std::to_string(h),
                                 "QUELT_TEST_BENCH=anim"};
    if (!service.empty()) {
      std::filesystem::create_directories(config / "remote");
      std::ofstream(config / "remote" / "enabled") << "1";
      env.push_back("QUELT_BASE=" + service);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::filesystem::permissions(config, std::filesystem::perms::owner_all);
    std::ofstream(config / "token") << token << "\n";
    std::filesystem::permissions(config / "token",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::vector<std::string> args{
        "--test",           "--bind", "127.0.0.1",         "--http-port", std::to_string(http),          "--wt-port",
        std::to_string(wt), "--fps",  std::to_string(fps), "--log-dir",   (dir.path() / "logs").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    child = std::make_unique<quelt::testing::Child>(args, env);
    return child->wait_for([&] { return log().find("WebTransport listening on") != std::string::npos; },
                           std::chrono::seconds(30));
  }
  ~Host() {
    if (!child || child->exited()) return;
    ::kill(child->pid(), SIGTERM);
    if (child->wait(std::chrono::seconds(15)) < 0) ::kill(child->pid(), SIGKILL);
  }
};

}  // namespace quelt::bench

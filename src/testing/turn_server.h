// Test helper: coturn as a STUN and TURN server of the test's own on free
// ports of one address (loopback, or the address of a test's own network
// namespace: libnice ties each socket to its interface, so an agent that
// gathers on that interface can't reach a server on loopback), from a
// configuration written here (one user, one realm, relays on the same
// address, peers on loopback allowed), stopped with the object. `reason()`
// says why not when it couldn't start, for the test to skip with.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/free_port.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quelt::testing {

class TurnServer {
 public:
  static constexpr const char* kUser = "quelt";
  static constexpr const char* kPassword = "turn-secret";
  static constexpr const char* kRealm = "quelt.test";

  explicit TurnServer(std::string address = "127.0.0.1") : address_(std::move(address)), port_(free_port(SOCK_DGRAM)) {
    const uint16_t relays = free_port(SOCK_DGRAM);
    std::ofstream conf(dir_ / "turnserver.conf");
    conf << "listening-ip=" << address_ << "\nlistening-port=" << port_ << "\nrelay-ip=" << address_ << "\n"
         << "min-port=" << relays << "\nmax-port=" << std::min<int>(65535, relays + 200) << "\n"
         << "lt-cred-mech\nuser=" << kUser << ":" << kPassword << "\nrealm=" << kRealm << "\n"
         << "allow-loopback-peers\nno-tls\nno-dtls\nno-cli\nfingerprint\n"
         << "userdb=" << (dir_ / "turndb").string() << "\npidfile=" << (dir_ / "turnserver.pid").string() << "\n"
         << "log-file=stdout\nsimple-log\n";
    conf.close();
    std::vector<std::string> args = {"turnserver", "-c", (dir_ / "turnserver.conf").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "turnserver.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = ::posix_spawnp(&pid_, "turnserver", &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid_ = -1;
      reason_ = "turnserver can't be started (is the coturn package installed?)";
      return;
    }
    if (!answers_stun(std::chrono::seconds(10))) reason_ = "turnserver didn't answer on port " + std::to_string(port_);
  }
  ~TurnServer() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  bool running() const { return pid_ > 0 && reason_.empty(); }
  const std::string& reason() const { return reason_; }
  uint16_t port() const { return port_; }
  std::string turn_url() const { return "turn:" + address_ + ":" + std::to_string(port_) + "?transport=udp"; }
  std::string stun_url() const { return "stun:" + address_ + ":" + std::to_string(port_); }

 private:
  // A STUN binding request gets an answer once the server listens.
  bool answers_stun(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    ::inet_pton(AF_INET, address_.c_str(), &to.sin_addr);
    const uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    bool ok = false;
    while (!ok && std::chrono::steady_clock::now() < until) {
      ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        uint8_t answer[512];
        ok = ::recv(fd, answer, sizeof answer, 0) >= 20 && answer[0] == 0x01 && answer[1] == 0x01;
      }
    }
    ::close(fd);
    return ok;
  }

  TempDir dir_;
  std::string address_;
  uint16_t port_;
  pid_t pid_ = -1;
  std::string reason_;
};

}  // namespace quelt::testing

// A program beside the host, on the owner's own address, keeps thousands of
// connections open to the host's ports (the web port on 127.0.0.1 and
// [::1], the agents' port) and reopens each one the host closes: silent
// ones, ones that send half a request and stop, and keep-alive ones that
// asked once; and it begins hundreds of QUIC handshakes it never finishes.
// Under a descriptor limit of 256 the owner's page, viewer and `quelt
// status` still get through.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "testing/free_port.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using testing::Child;
using testing::free_port;
using testing::slurp;
using namespace std::chrono_literals;

// One connection of the flood: where it goes and what it says on opening.
struct Flooder {
  uint16_t port = 0;
  std::string says;
  bool v6 = false;  // to [::1], the web port's twin
  int fd = -1;
  bool connecting = false;
};

sockaddr_storage loopback(uint16_t port, bool v6, socklen_t& len) {
  sockaddr_storage to{};
  if (v6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&to);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    six->sin6_addr = in6addr_loopback;
    len = sizeof *six;
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&to);
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *four;
  }
  return to;
}

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t len = 0;
  const sockaddr_storage to = loopback(port, false, len);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), len) == 0) return fd;
  ::close(fd);
  return -1;
}

// Keeps every flooder open until told to stop, each reopened as soon as it
// is closed, all connecting at once.
class Flood {
 public:
  explicit Flood(std::vector<Flooder> flooders) : flooders_(std::move(flooders)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (auto& f : flooders_) {
      if (f.fd >= 0) ::close(f.fd);
    }
  }
  size_t open_now() const { return open_.load(); }
  size_t opened() const { return opened_.load(); }

 private:
  static void drop(Flooder& f) {
    ::close(f.fd);
    f.fd = -1;
  }

  void start(Flooder& f) {
    f.fd = ::socket(f.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (f.fd < 0) return;
    socklen_t len = 0;
    const sockaddr_storage to = loopback(f.port, f.v6, len);
    f.connecting = true;
    if (::connect(f.fd, reinterpret_cast<const sockaddr*>(&to), len) == 0) {
      connected(f);
    } else if (errno != EINPROGRESS) {
      drop(f);
    }
  }

  void connected(Flooder& f) {
    f.connecting = false;
    ++opened_;
    if (!f.says.empty() && ::send(f.fd, f.says.data(), f.says.size(), MSG_NOSIGNAL) < 0) drop(f);
  }

  void run() {
    std::vector<pollfd> polled;
    char sink[4096];
    while (!stop_) {
      polled.clear();
      size_t count = 0;
      for (auto& f : flooders_) {
        if (f.fd < 0) start(f);
        count += f.fd >= 0 && !f.connecting;
        polled.push_back({f.fd, static_cast<short>(f.connecting ? POLLOUT : POLLIN), 0});
      }
      open_ = count;
      ::poll(polled.data(), polled.size(), 20);
      for (size_t i = 0; i < polled.size(); ++i) {
        Flooder& f = flooders_[i];
        if (polled[i].fd < 0 || polled[i].revents == 0 || f.fd < 0) continue;
        if (f.connecting) {
          int error = 0;
          socklen_t len = sizeof error;
          if (::getsockopt(f.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            drop(f);
          } else {
            connected(f);
          }
          continue;
        }
        // An answer is read and forgotten; a close is reopened at once.
        if (::recv(f.fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) drop(f);
      }
    }
  }

  std::vector<Flooder> flooders_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> open_{0};
  std::atomic<size_t> opened_{0};
  std::thread thread_;
};

TEST(HostBesideAConnectionFlood, TheOwnersPageViewerAndStatusGetThrough) {
  namespace fs = std::filesystem;
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  const rlimit raised{std::min<rlim_t>(ours.rlim_max, 8192), ours.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &raised);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  if (ours.rlim_cur < 3500) GTEST_SKIP() << "the flood needs 3500 descriptors of this test";

  // Its own network: the flood's thousands of local ports and closes would
  // otherwise crowd the neighbours' tests on this computer's loopback.
  testing::TestNetnsScope netns;
  if (netns.why_not()) GTEST_SKIP() << *netns.why_not();
  testing::TempDir dir;
  for (const char* sub : {"config", "logs", "home"}) fs::create_directories(dir.path() / sub);
  const uint16_t http = free_port(), agents = free_port(), wt = free_port(SOCK_DGRAM);
  const std::vector<std::string> env{"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1",
                                     "HOME=" + (dir.path() / "home").string()};
  std::vector<std::string> host_env = env;
  host_env.push_back("QUELT_TEST_PUBLIC_PORT=" + std::to_string(agents));
  Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http), "--wt-port", std::to_string(wt),
              "--log-dir", (dir.path() / "logs").string(), "--token-file", (dir.path() / "config" / "token").string()},
             host_env, testing::host_program(), [] {
               const rlimit tight{256, 256};
               if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) ::_exit(126);
             });
  auto log = [&] { return slurp(dir.path() / "logs" / "host.log") + host.err(); };
  ASSERT_TRUE(host.wait_for(
      [&] {
        const int fd = connect_to(agents);
        if (fd >= 0) ::close(fd);
        return fd >= 0 && fs::exists(dir.path() / "config" / "status.json");
      },
      60s))
      << log();

  std::vector<Flooder> flooders;
  for (int i = 0; i < 1000; ++i) flooders.push_back({http, ""});
  for (int i = 0; i < 600; ++i) flooders.push_back({http, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"});
  for (int i = 0; i < 200; ++i) {
    flooders.push_back({http, "GET /config.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(http) + "\r\n\r\n"});
  }
  for (int i = 0; i < 600; ++i) flooders.push_back({http, "", true});
  for (int i = 0; i < 600; ++i) flooders.push_back({agents, ""});
  Flood flood(std::move(flooders));
  // The host has taken the first of them in, closed what it had no room
  // for, and the flood keeps reopening.
  ASSERT_TRUE(host.wait_for([&] { return flood.opened() > 6000; }, 60s)) << flood.opened() << "\n" << log();

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        testing::shell_output("curl -s --noproxy '*' --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                              std::to_string(http) + "/config.json"),
        "200")
        << "the owner's page, try " << i << "\n"
        << log();
  }
  // And handshakes begun from the owner's address and never finished.
  Child quic({std::to_string(wt), "300", "1"}, {}, testing::build_program("src/webtransport/webtransport_flood"));
  ASSERT_EQ(quic.wait(60s), 0) << quic.out() << quic.err();
  std::string token = slurp(dir.path() / "config" / "token");
  token.erase(token.find_last_not_of(" \r\n") + 1);
  Child probe({"viewer-probe", "http://127.0.0.1:" + std::to_string(http), "--token", token, "--seconds", "2"},
              {"QUELT_CONFIG_DIR=" + (dir.path() / "viewer").string(), "HOME=" + (dir.path() / "home").string()});
  EXPECT_EQ(probe.wait(90s), 0) << probe.out() << probe.err() << log();
  auto status = testing::run_to_exit({"status"}, env, 60s);
  EXPECT_EQ(status.code, 0) << status.out << status.err;
  EXPECT_NE(status.out.find(" running (pid " + std::to_string(host.pid()) + ")"), std::string::npos) << status.out;
  EXPECT_GT(flood.open_now(), 1000u) << "the flood went on all along";
  EXPECT_NE(log().find("an idle connection gave its place"), std::string::npos)
      << log() << "\nopened " << flood.opened();

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(60s), 0) << log();
}

}  // namespace
}  // namespace quelt

// The firewall rule against a real firewalld: the daemon runs in a network
// namespace of the test's own with a private system bus and configuration
// folder, a test host listens there on every address, and a peer namespace
// behind a veth pair, with LAN and tailnet addresses of both families, tries
// the host's ports after the elevated helper has applied each scope.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "run_program.h"
#include "testing/desktop_bus.h"
#include "testing/free_port.h"
#include "testing/netns.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The peer's network namespace, held by a sleeping child.
class PeerNamespace {
 public:
  PeerNamespace() {
    pid_ = testing::spawn_program({"unshare", "--net", "sleep", "600"}, {}, dir_ / "peer.log");
    if (pid_ <= 0) return;
    const auto mine = fs::read_symlink("/proc/self/ns/net");
    for (int i = 0; i < 100; ++i) {
      std::error_code ec;
      const auto theirs = fs::read_symlink("/proc/" + std::to_string(pid_) + "/ns/net", ec);
      if (!ec && theirs != mine) {
        fd_ = ::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~PeerNamespace() {
    if (fd_ >= 0) ::close(fd_);
    testing::end_program(pid_, SIGKILL);
  }
  bool ready() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }
  int fd() const { return fd_; }

  // `ip` inside the namespace.
  bool ip(const std::vector<std::string>& args) const {
    std::string line = "nsenter -t " + std::to_string(pid_) + " -n ip";
    for (const auto& a : args) line += " " + a;
    return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
  }

 private:
  testing::TempDir dir_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

enum class Outcome { kReached, kRefused };
void PrintTo(Outcome o, std::ostream* os) { *os << (o == Outcome::kReached ? "reached" : "refused"); }

// From inside the peer's namespace, through a child so this process stays
// where it is: a TCP connection made, or a UDP datagram that met no ICMP
// error within 300 ms (the firewall's reject answers at once; the
// host's QUIC socket answers nothing to a stray datagram).
Outcome try_port(const PeerNamespace& peer, const std::string& address, uint16_t port, int type) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setns(peer.fd(), CLONE_NEWNET) != 0) ::_exit(3);
    const bool v6 = address.find(':') != std::string::npos;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) ::_exit(4);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) ::_exit(4);
      len = sizeof *a;
    }
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type, 0);
    if (fd < 0) ::_exit(5);
    timeval tv{0, 300'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) ::_exit(1);
    if (type == SOCK_STREAM) ::_exit(0);
    const char probe[] = "not a QUIC packet";
    if (::send(fd, probe, sizeof probe, 0) < 0) ::_exit(1);
    char buf[64];
    ::_exit(::recv(fd, buf, sizeof buf, 0) < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "probe child failed: " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::kReached : Outcome::kRefused;
}

std::string firewall_cmd(const std::string& args) {
  auto out = testing::command_output("firewall-cmd " + args + " 2>&1");
  return out ? *out : "";
}

TEST(FirewalldForReal, EachScopeAdmitsExactlyItsAddresses) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces and firewalld need root";
  if (!fs::exists("/usr/sbin/firewalld") || !fs::exists("/usr/bin/firewall-cmd")) {
    GTEST_SKIP() << "firewalld is not installed";
  }
  if (auto why = testing::enter_test_netns()) GTEST_SKIP() << *why;
  // The host's side: LAN and tailnet addresses of both families on quelt0.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"addr", "add", "100.64.0.1/10", "dev", "quelt0"},
                                             {"addr", "add", "fd00:77::1/64", "dev", "quelt0", "nodad"},
                                             {"addr", "add", "fd7a:115c:a1e0::1/48", "dev", "quelt0", "nodad"}}) {
    ASSERT_TRUE(testing::run_ip(args));
  }
  PeerNamespace peer;
  ASSERT_TRUE(peer.ready());
  ASSERT_TRUE(testing::run_ip({"link", "set", "quelt1", "netns", std::to_string(peer.pid())}));
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"link", "set", "lo", "up"},
                                             {"addr", "add", "10.77.0.2/24", "dev", "quelt1"},
                                             {"addr", "add", "100.100.0.2/10", "dev", "quelt1"},
                                             {"addr", "add", "fd00:77::2/64", "dev", "quelt1", "nodad"},
                                             {"addr", "add", "fd7a:115c:a1e0::2/48", "dev", "quelt1", "nodad"},
                                             {"link", "set", "quelt1", "up"}}) {
    ASSERT_TRUE(peer.ip(args));
  }

  testing::PrivateBus bus(testing::PrivateBus::Stands::kSystem);
  ASSERT_TRUE(bus.running()) << bus.reason();
  testing::TempDir dir;
  fs::create_directories(dir / "firewalld");
  pid_t firewalld = testing::spawn_program({"/usr/sbin/firewalld", "--nofork", "--nopid", "--system-config",
                                            (dir / "firewalld").string(), "--log-target", "console"},
                                           {}, dir / "firewalld.log");
  ASSERT_GT(firewalld, 0);
  struct End {
    pid_t& pid;
    ~End() { testing::end_program(pid); }
  } end_firewalld{firewalld};
  std::string state;
  for (int i = 0; i < 150 && state != "running\n"; ++i) {
    std::this_thread::sleep_for(100ms);
    state = firewall_cmd("--state");
  }
  ASSERT_EQ(state, "running\n") << testing::slurp(dir / "firewalld.log");

  const uint16_t http_port = testing::free_port(SOCK_STREAM);
  const uint16_t wt_port = testing::free_port(SOCK_DGRAM);
  testing::Child host({"--test", "--bind", "0.0.0.0,::", "--http-port", std::to_string(http_port), "--wt-port",
                       std::to_string(wt_port), "--log-dir", (dir / "logs").string()},
                      {"QUELT_CONFIG_DIR=" + (dir / "config").string(), "QUELT_NO_MENUBAR=1"});
  const std::vector<std::string> helper_env = {"QUELT_CONFIG_DIR=" + (dir / "helper").string(),
                                               "QUELT_MACHINE_DIR=" + (dir / "machine").string(),
                                               "QUELT_MACHINE_LOG_DIR=" + (dir / "machine-log").string()};
  auto apply = [&](const std::string& scope) {
    auto ran = testing::run_to_exit({"--apply-firewall-rule", "--http-port", std::to_string(http_port), "--wt-port",
                                     std::to_string(wt_port), scope},
                                    helper_env);
    EXPECT_EQ(ran.code, 0) << scope << ": " << ran.out << ran.err
                           << testing::slurp(dir / "machine-log" / "firewall.log");
  };

  struct Address {
    const char* name;
    bool tailnet;
  };
  const Address addresses[] = {
      {"10.77.0.1", false}, {"fd00:77::1", false}, {"100.64.0.1", true}, {"fd7a:115c:a1e0::1", true}};
  auto expect_reach = [&](const std::string& scope, auto admits) {
    for (const Address& a : addresses) {
      const Outcome want = admits(a) ? Outcome::kReached : Outcome::kRefused;
      EXPECT_EQ(try_port(peer, a.name, http_port, SOCK_STREAM), want) << scope << " tcp " << a.name;
      EXPECT_EQ(try_port(peer, a.name, wt_port, SOCK_DGRAM), want) << scope << " udp " << a.name;
    }
  };

  // The host listens (loopback is always let in), but before any rule the
  // default zone lets none of its ports in from outside.
  ASSERT_TRUE(host.wait_for(
      [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(http_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return up;
      },
      60s));
  expect_reach("no rule", [](const Address&) { return false; });

  apply("any");
  expect_reach("any", [](const Address&) { return true; });
  const std::string services = firewall_cmd("--list-services");
  EXPECT_NE(services.find("quelt-"), std::string::npos) << services;

  apply("tailscale");
  expect_reach("tailscale", [](const Address& a) { return a.tailnet; });
  EXPECT_EQ(firewall_cmd("--list-services").find("quelt-"), std::string::npos);

  apply("loopback");
  expect_reach("loopback", [](const Address&) { return false; });
  EXPECT_EQ(firewall_cmd("--list-rich-rules"), "\n");

  // The permanent configuration agrees with the runtime one, so a reload
  // keeps the scope.
  apply("tailscale");
  EXPECT_EQ(firewall_cmd("--reload"), "success\n");
  expect_reach("tailscale after a reload", [](const Address& a) { return a.tailnet; });
}

}  // namespace
}  // namespace quelt

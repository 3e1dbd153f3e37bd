// The host's threads under hundreds of requests at once: as a user of its own
// whose number of threads is capped, as a service manager or a container caps
// it, no request, however many, may end it; and the routes that do their work
// off the runtime cost no thread per request.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using testing::Child;
using testing::free_port;
using testing::slurp;
using namespace std::chrono_literals;

int threads_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Switches the calling process to `uid` (a child process just before it starts the program).
bool become(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// The exit status of a child process that runs `fn` as `uid`: 0 when `fn` held.
template <class F>
int as_user(uid_t uid, F fn) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(become(uid) && fn() ? 0 : 1);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HostUnderAThreadLimit, ThousandWrongDownloadTicketsAtOnceLeaveItServing) {
  // The limit counts every thread of a user, and none at all of root's.
  if (::geteuid() != 0) GTEST_SKIP() << "running the host as a user of its own needs root";
  const uid_t uid = 47000 + static_cast<uid_t>(::getpid() % 1000);  // a user nothing else runs as
  testing::TempDir dir;
  namespace fs = std::filesystem;
  for (const char* sub : {"config", "logs", "home"}) fs::create_directories(dir.path() / sub);
  ASSERT_EQ(::chown(dir.path().c_str(), uid, uid), 0);
  // The host runs from inside the test's folder: the build tree may lie below
  // a folder only root may enter (a clone in a fresh `mktemp -d`).
  const fs::path program = dir.path() / "bin" / "quelt-host";
  ASSERT_FALSE(quelt::testing::place_host_program(program, quelt::testing::Placing::kCopy));
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) ASSERT_EQ(::chown(e.path().c_str(), uid, uid), 0);

  const uint16_t http = free_port();
  Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http), "--wt-port",
              std::to_string(free_port(SOCK_DGRAM)), "--log-dir", (dir.path() / "logs").string(), "--token-file",
              (dir.path() / "config" / "token").string()},
             {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1",
              "HOME=" + (dir.path() / "home").string()},
             program, [uid] {
               if (!become(uid)) ::_exit(126);
             });
  auto log = [&] { return slurp(dir.path() / "logs" / "host.log") + host.err(); };
  ASSERT_TRUE(host.wait_for([&] { return log().find("open http://localhost:") != std::string::npos; },
                            std::chrono::seconds(60)))
      << log();
  // Room for a few threads more than it has now, far fewer than the requests.
  const int idle = threads_of(host.pid());
  ASSERT_GT(idle, 0);
  const rlimit cap{static_cast<rlim_t>(idle + 20), static_cast<rlim_t>(idle + 20)};
  // Set by a process of the same user: another user may not change the host's limits.
  ASSERT_EQ(as_user(uid, [&] { return ::prlimit(host.pid(), RLIMIT_NPROC, &cap, nullptr) == 0; }), 0);

  const std::string url =
      "http://127.0.0.1:" + std::to_string(http) + "/files/raw?t=" + std::string(36, '0') + "&path=x";
  std::string urls;
  for (int i = 0; i < 250; ++i) urls += " '" + url + "'";
  const std::string curl =
      "curl -s --noproxy '*' --max-time 60 --parallel --parallel-immediate --parallel-max 250 "
      "-o /dev/null -w '%{http_code}\\n' 2>/dev/null" +
      urls;
  const std::string codes = testing::shell_output("for i in 1 2 3 4; do " + curl + " & done; wait");
  EXPECT_EQ(count_of(codes, "403\n"), 1000u) << codes.substr(0, 400);
  EXPECT_FALSE(host.exited()) << "the host ended with " << host.wait(std::chrono::seconds(1)) << "\n" << log();

  // It still answers, and stops cleanly.
  EXPECT_EQ(
      testing::shell_output("curl -s --noproxy '*' --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                            std::to_string(http) + "/config.json"),
      "200");
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(std::chrono::seconds(60)), 0) << log();
}

// Idle connections opened at will to the agents' public listener, more than
// the host's descriptors: under a soft limit the host raises, and under a
// hard one it can't, the owner's page and viewer still get through.
TEST(HostUnderADescriptorLimit, FourHundredIdleConnectionsLeaveTheOwnersWaysIn) {
  namespace fs = std::filesystem;
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  if (ours.rlim_cur < 600) GTEST_SKIP() << "the test itself needs 600 descriptors";
  for (const rlim_t hard : {ours.rlim_max, rlim_t{256}}) {
    testing::TempDir dir;
    for (const char* sub : {"config", "logs", "home"}) fs::create_directories(dir.path() / sub);
    const uint16_t http = free_port(), agents = free_port();
    Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http), "--wt-port",
                std::to_string(free_port(SOCK_DGRAM)), "--log-dir", (dir.path() / "logs").string(), "--token-file",
                (dir.path() / "config" / "token").string()},
               {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1",
                "HOME=" + (dir.path() / "home").string(), "QUELT_TEST_PUBLIC_PORT=" + std::to_string(agents)},
               testing::host_program(), [hard] {
                 const rlimit tight{256, hard};
                 if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) ::_exit(126);
               });
    auto log = [&] { return slurp(dir.path() / "logs" / "host.log") + host.err(); };
    // The agents' listener opens after the address is logged.
    auto connect_agents = [agents] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(agents);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
      ::close(fd);
      return -1;
    };
    ASSERT_TRUE(host.wait_for(
        [&] {
          const int fd = connect_agents();
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        },
        60s))
        << log();
    std::vector<int> idle;
    for (int i = 0; i < 400; ++i) {
      if (const int fd = connect_agents(); fd >= 0) idle.push_back(fd);
    }
    EXPECT_GT(idle.size(), 200u) << "the connections reached the listener";
    // Let the host take them in before the owner comes.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(
        testing::shell_output("curl -s --noproxy '*' --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                              std::to_string(http) + "/config.json"),
        "200")
        << "hard limit " << hard << "\n"
        << log();
    std::string token = slurp(dir.path() / "config" / "token");
    token.erase(token.find_last_not_of(" \r\n") + 1);
    Child probe({"viewer-probe", "http://127.0.0.1:" + std::to_string(http), "--token", token, "--seconds", "2"},
                {"QUELT_CONFIG_DIR=" + (dir.path() / "viewer").string(), "HOME=" + (dir.path() / "home").string()});
    EXPECT_EQ(probe.wait(90s), 0) << "hard limit " << hard << "\n" << probe.out() << probe.err() << log();
    for (int fd : idle) ::close(fd);
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.wait(60s), 0) << log();
  }
}

struct Burst {
  std::string name, path, options;
};

TEST(HostRequestThreads, ThreeHundredBadOauthActAndMcpRequestsAtOnceCostNoThreadEach) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  for (const char* sub : {"config", "logs", "home"}) fs::create_directories(dir.path() / sub);
  const uint16_t http = free_port();
  Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http), "--wt-port",
              std::to_string(free_port(SOCK_DGRAM)), "--log-dir", (dir.path() / "logs").string(), "--token-file",
              (dir.path() / "config" / "token").string()},
             {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1",
              "HOME=" + (dir.path() / "home").string()});
  auto log = [&] { return slurp(dir.path() / "logs" / "host.log") + host.err(); };
  ASSERT_TRUE(host.wait_for([&] { return log().find("open http://localhost:") != std::string::npos; }, 60s)) << log();
  std::this_thread::sleep_for(1s);  // the threads of the start settle
  const int start = threads_of(host.pid());
  ASSERT_GT(start, 0);

  const std::string json = "-H 'Content-Type: application/json' -H 'Authorization: Bearer qt_wrong' ";
  const std::vector<Burst> bursts = {
      {"token", "/oauth/token", "-d 'grant_type=authorization_code&code=wrong&client_id=qtc_wrong&code_verifier=x'"},
      {"act", "/agent/v1/act", json + "-d '{\"action\":\"click\",\"x\":1,\"y\":1}'"},
      {"mcp", "/mcp",
       json + "-d '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\","
              "\"params\":{\"name\":\"list_displays\",\"arguments\":{}}}'"},
  };
  for (const auto& b : bursts) {
    std::atomic<bool> running{true};
    std::atomic<int> peak{start};
    std::thread sampler([&] {
      while (running) {
        peak = std::max(peak.load(), threads_of(host.pid()));
        std::this_thread::sleep_for(2ms);
      }
    });
    std::string urls;
    for (int i = 0; i < 300; ++i) urls += " -o /dev/null 'http://127.0.0.1:" + std::to_string(http) + b.path + "'";
    const std::string codes = testing::shell_output(
        "curl -s --noproxy '*' --max-time 120 --parallel --parallel-immediate --parallel-max 300 "
        "-w '%{http_code}\\n' " +
        b.options + urls + " 2>/dev/null");
    running = false;
    sampler.join();
    std::printf("%s: %d threads before, %d at most during 300 requests\n", b.name.c_str(), start, peak.load());
    EXPECT_LE(peak.load() - start, 32) << b.name;
    // Every request has its answer: a refusal when too many wait, never silence.
    size_t answered = 0, dropped = 0;
    for (size_t at = 0; at + 4 <= codes.size(); at += 4) {
      if (codes.compare(at, 3, "000") == 0)
        ++dropped;
      else
        ++answered;
    }
    EXPECT_EQ(answered, 300u) << b.name << ": " << codes.substr(0, 400);
    EXPECT_EQ(dropped, 0u) << b.name;
  }
  EXPECT_FALSE(host.exited()) << log();
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(60s), 0) << log();
}

}  // namespace
}  // namespace quelt

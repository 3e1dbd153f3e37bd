// The host's start as a real process: a test-mode host with its own
// configuration folder, stopped the way the supervisor stops it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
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

struct HostDirs {
  testing::TempDir dir;
  std::vector<std::string> env() const {
    return {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1"};
  }
  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> a = {"--test", "--log-dir", (dir.path() / "logs").string(), "--token-file",
                                  (dir.path() / "config" / "token").string()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // Everything the host logged, wherever its lines go.
  std::string log(const Child& c) const { return slurp(dir.path() / "logs" / "host.log") + c.err(); }
};

// User and system CPU time of a process so far, in clock ticks (/proc/PID/stat).
uint64_t cpu_ticks(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return utime + stime;
}

// A test host nobody views draws, encodes and sounds nothing: the host's own
// CPU time (not a share of the wall clock of a busy machine) over ten seconds
// stays under 1% of a core.
TEST(HostStartProcess, AnIdleTestHostUsesUnderOnePercentOfACore) {
  HostDirs d;
  std::string port = std::to_string(free_port());
  Child host(d.args({"--http-port", port, "--wt-port", std::to_string(free_port())}), d.env());
  const auto status_path = d.dir.path() / "config" / "status.json";
  ASSERT_TRUE(host.wait_for([&] { return slurp(status_path).find("\"capturing\": true") != std::string::npos; },
                            std::chrono::seconds(60)))
      << d.log(host);
  // The start's own work (the certificate, the first frames) is over.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // The least of three 5 s windows: other work on the machine makes the same
  // wake-ups cost more CPU for a while, and what is measured is the host's own.
  double percent = 100.0;
  for (int window = 0; window < 3; ++window) {
    const uint64_t before = cpu_ticks(host.pid());
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const uint64_t used = cpu_ticks(host.pid()) - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double here = 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    std::cout << "idle test host: " << here << "% of a core (" << used << " ticks in " << seconds << " s)\n";
    percent = std::min(percent, here);
  }
  EXPECT_LT(percent, 1.0) << d.log(host);
}

TEST(HostStartProcess, TestHostAnnouncesItsAddressAndStopsOnSigterm) {
  HostDirs d;
  std::string port = std::to_string(free_port());
  Child host(d.args({"--http-port", port, "--wt-port", std::to_string(free_port())}), d.env());
  std::string url = "http://localhost:" + port + "/";
  ASSERT_TRUE(
      host.wait_for([&] { return d.log(host).find("open " + url) != std::string::npos; }, std::chrono::seconds(60)))
      << d.log(host);
  std::string log = d.log(host);

  // Other processes learn of the host from status.json.
  auto status_path = d.dir.path() / "config" / "status.json";
  // Rewritten every second; capture is up by the second write.
  std::string status;
  ASSERT_TRUE(host.wait_for(
      [&] {
        status = slurp(status_path);
        return status.find("\"capturing\": true") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << status;
  EXPECT_NE(status.find("\"url\": \"" + url + "\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"pid\": " + std::to_string(host.pid())), std::string::npos) << status;
  EXPECT_NE(log.find("TEST MODE: test pattern, recorded input, in-memory clipboard"), std::string::npos);
  // Finished sentences: no step that isn't there, no path with dots in it.
  EXPECT_EQ(log.find("not built yet"), std::string::npos) << log;
  EXPECT_EQ(log.find("/../"), std::string::npos) << log;
  EXPECT_EQ(log.find("/./"), std::string::npos) << log;
  // Quiet on the terminal: everything goes to the log.
  EXPECT_EQ(host.out(), "");

  // The token was made, owner-only, and never logged.
  auto token_path = d.dir.path() / "config" / "token";
  std::string token = slurp(token_path);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  ASSERT_EQ(token.size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(token_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(log.find(token), std::string::npos);

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(std::chrono::seconds(60)), 0) << d.log(host);
  // Nothing of the host's process group is left.
  EXPECT_EQ(::kill(-host.pid(), 0), -1);
}

// The names of a process's threads (/proc/PID/task/*/comm).
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = slurp(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out.push_back(name);
  }
  return out;
}

// The stop tells the host's long-lived threads (status, sound, pictures,
// cursor, reports) to end and joins them: all of them end well within the
// 3 s the whole stop may take, and the host exits 0.
TEST(HostStartProcess, AStoppedHostJoinsItsThreadsWithinTheDeadline) {
  HostDirs d;
  Child host(d.args({"--http-port", std::to_string(free_port()), "--wt-port", std::to_string(free_port(SOCK_DGRAM))}),
             d.env());
  const auto status_path = d.dir.path() / "config" / "status.json";
  ASSERT_TRUE(host.wait_for([&] { return slurp(status_path).find("\"capturing\": true") != std::string::npos; },
                            std::chrono::seconds(60)))
      << d.log(host);
  // The owned threads are there to be stopped.
  for (const char* name : {"quelt-status", "quelt-test-0", "quelt-cursor", "quelt-fleet-rep"}) {
    ASSERT_TRUE(host.wait_for(
        [&] {
          const auto names = thread_names(host.pid());
          return std::find(names.begin(), names.end(), name) != names.end();
        },
        std::chrono::seconds(30)))
        << name << "\n"
        << d.log(host);
  }
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  const int code = host.wait(std::chrono::seconds(30));
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(code, 0) << d.log(host);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::cout << "test host stopped in " << ms << " ms\n";
  EXPECT_LT(took, std::chrono::seconds(3)) << ms;
  const std::string log = d.log(host);
  EXPECT_NE(log.find("stopped: every thread the host owns ended"), std::string::npos) << log;
  EXPECT_EQ(log.find("thread(s) the host owns still running"), std::string::npos) << log;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(host.err().find(report), std::string::npos) << report << "\n" << host.err();
  }
}

TEST(HostStartProcess, AConfigurationFolderOpenToOthersIsNarrowedOnce) {
  HostDirs d;
  const auto config = d.dir.path() / "config";
  std::filesystem::create_directories(config);
  ASSERT_EQ(::chmod(config.c_str(), 0755), 0);
  const std::string line = "configuration folder " + config.string() + ": mode 755 narrowed to 700";
  for (int run = 0; run < 2; ++run) {
    // Each start logs into a folder of its own: the first start's lines are no sign of the second's.
    const auto logs = d.dir.path() / ("logs-" + std::to_string(run));
    Child host(
        {"--test", "--bind", "127.0.0.1", "--log-dir", logs.string(), "--token-file", (config / "token").string(),
         "--http-port", std::to_string(free_port()), "--wt-port", std::to_string(free_port(SOCK_DGRAM))},
        d.env());
    auto log = [&] { return slurp(logs / "host.log") + host.err(); };
    ASSERT_TRUE(host.wait_for([&] { return log().find("open http://localhost:") != std::string::npos; },
                              std::chrono::seconds(60)))
        << log();
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << run;
    // Told once, by the start that narrowed it.
    EXPECT_EQ(log().find(line) != std::string::npos, run == 0) << log();
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.wait(std::chrono::seconds(60)), 0) << log();
  }
}

// The status of a GET of `url`, through curl.
std::string http_status(const std::string& url) {
  Child curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", url}, {}, "/usr/bin/curl");
  curl.wait(std::chrono::seconds(60));
  return curl.out();
}

TEST(HostStartProcess, SignInHostSwitchComesFirst) {
  HostDirs d;
  const std::string port = std::to_string(free_port());
  std::vector<std::string> args = d.args({"--http-port", port});
  args.insert(args.begin(), "--quelt-signin-host");
  Child host(args, d.env());
  ASSERT_TRUE(host.wait_for([&] { return d.log(host).find("open http://localhost:") != std::string::npos; },
                            std::chrono::seconds(60)))
      << d.log(host);
  std::string log = d.log(host);
  EXPECT_NE(log.find("sign-in host: the sign-in screen, until someone signs in"), std::string::npos);
  EXPECT_NE(log.find("TEST MODE"), std::string::npos);
  // The sign-in host has no local control socket, and serves no agent sign-in.
  EXPECT_EQ(log.find("CLI socket"), std::string::npos);
  EXPECT_EQ(http_status("http://127.0.0.1:" + port + "/.well-known/oauth-authorization-server"), "404");
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(std::chrono::seconds(60)), 0);
}

TEST(HostStartProcess, FatalStepsEndTheHostWithTheirError) {
  HostDirs d;
  Child tailscale(d.args({"--bind", "tailscale"}), d.env());
  EXPECT_EQ(tailscale.wait(), 1);
  EXPECT_NE(tailscale.err().find("Error: Tailscale isn't up, so there's no Tailscale address to listen on ("),
            std::string::npos)
      << tailscale.err();
  EXPECT_NE(tailscale.err().find("Start it with `tailscale up`, or pass an IP address.\n"), std::string::npos);

  Child bad_bind(d.args({"--bind", "not-an-address"}), d.env());
  EXPECT_EQ(bad_bind.wait(), 1);
  EXPECT_TRUE(bad_bind.err().find("Error: ") != std::string::npos) << bad_bind.err();

  // A log folder that cannot be made stops the host before anything is logged.
  std::ofstream(d.dir.path() / "file") << "x";
  Child no_logs({"--test", "--log-dir", (d.dir.path() / "file" / "logs").string()}, d.env());
  EXPECT_EQ(no_logs.wait(), 1);
  EXPECT_TRUE(no_logs.err().starts_with("Error: ")) << no_logs.err();
}

}  // namespace
}  // namespace quelt

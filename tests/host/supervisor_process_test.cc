// `queltw` for real: beside it a `quelt` script that runs the test-mode host
// on ports of its own, in a folder with its own runtime and log folders.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/agent_link.h"
#include "platform/process.h"
#include "run_program.h"
#include "testing/dbus_mock.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::slurp;

struct Installed {
  testing::TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path config = dir.path() / "config";
  fs::path runtime = dir.path() / "run";
  fs::path logs = dir.path() / "state" / "quelt" / "logs";
  uint16_t port = testing::free_port();

  Installed() {
    fs::create_directories(bin);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // This process reaches the supervisor's socket through the same folder.
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    fs::copy_file(testing::build_program("supervisor/queltw"), bin / "queltw");
    std::ofstream script(bin / "quelt");
    script << "#!/bin/sh\nexec '" << testing::host_program().string() << "' --test --bind 127.0.0.1 --log-dir '"
           << (dir.path() / "hostlogs").string() << "' --token-file '" << (config / "token").string()
           << "' --http-port " << port << " --wt-port " << testing::free_port(SOCK_DGRAM) << " \"$@\"\n";
    script.close();
    fs::permissions(bin / "quelt", fs::perms::owner_all);
  }
  std::vector<std::string> env() const {
    return {"QUELT_CONFIG_DIR=" + config.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
            "XDG_STATE_HOME=" + (dir.path() / "state").string(), "QUELT_NO_MENUBAR=1"};
  }
  std::string agent_log() const { return slurp(logs / "agent.log"); }
  // The pid of the host answering /config.json, from its status file; 0 while none answers.
  pid_t host_pid() const {
    ProcessCommand curl;
    curl.program = "curl";
    curl.args = {"-s", "-o",           "/dev/null",
                 "-w", "%{http_code}", "http://127.0.0.1:" + std::to_string(port) + "/config.json"};
    curl.timeout = 5s;
    auto got = process_run(curl);
    if (!got || got->out != "200") return 0;
    std::smatch m;
    const std::string status = slurp(config / "status.json");
    if (!std::regex_search(status, m, std::regex("\"pid\": ([0-9]+)"))) return 0;
    return static_cast<pid_t>(std::stoi(m[1]));
  }
};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits until a host other than `old` answers; its pid, or 0.
pid_t new_host(const Installed& in, Child& supervisor, pid_t old, std::chrono::seconds limit = 90s) {
  pid_t pid = 0;
  supervisor.wait_for(
      [&] {
        pid = in.host_pid();
        return pid != 0 && pid != old && alive(pid);
      },
      limit);
  return pid != old ? pid : 0;
}

TEST(SupervisorProcess, KeepsTheHostUpRestartsOnRequestAndStops) {
  Installed in;
  Child supervisor({}, in.env(), in.bin / "queltw");
  const pid_t first = new_host(in, supervisor, 0);
  ASSERT_NE(first, 0) << in.agent_log();
  // The host knows it is supervised.
  EXPECT_NE(slurp("/proc/" + std::to_string(first) + "/environ").find(std::string("QUELT_SUPERVISED=1\0", 19)),
            std::string::npos);

  // A second supervisor for the same user leaves at once and writes nothing.
  const std::string before = in.agent_log();
  Child second({}, in.env(), in.bin / "queltw");
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_EQ(in.agent_log(), before);

  // A crash: started again after the back-off.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const pid_t second_host = new_host(in, supervisor, first);
  ASSERT_NE(second_host, 0) << in.agent_log();
  EXPECT_NE(in.agent_log().find("queltw: the host exited (signal 9); starting it again in 4s\n"), std::string::npos)
      << in.agent_log();

  // A restart request: the host is ended and started again without a back-off.
  ASSERT_TRUE(agent_signal(in.config, kAgentRestart));
  const pid_t third = new_host(in, supervisor, second_host);
  ASSERT_NE(third, 0) << in.agent_log();
  const std::string log = in.agent_log();
  EXPECT_NE(log.find("queltw: restarting the host\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting it again in 8s"), std::string::npos) << log;
  EXPECT_FALSE(alive(second_host));

  // A stop request ends both.
  ASSERT_TRUE(agent_signal(in.config, kAgentStop));
  EXPECT_EQ(supervisor.wait(30s), 0);
  EXPECT_FALSE(alive(third));
  EXPECT_NE(in.agent_log().find("queltw: stopping\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((in.logs / "agent.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nobody listens any more.
  EXPECT_FALSE(agent_signal(in.config, kAgentStop));
}

TEST(SupervisorProcess, SigtermStopsTheHostToo) {
  Installed in;
  Child supervisor({}, in.env(), in.bin / "queltw");
  const pid_t host = new_host(in, supervisor, 0);
  ASSERT_NE(host, 0) << in.agent_log();
  ASSERT_EQ(::kill(supervisor.pid(), SIGTERM), 0);
  EXPECT_EQ(supervisor.wait(30s), 0);
  EXPECT_FALSE(alive(host));
}

TEST(SupervisorProcess, NoHostBesideItRetriesUntilStopped) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
  fs::copy_file(testing::build_program("supervisor/queltw"), dir.path() / "bin" / "queltw");
  const fs::path config = dir.path() / "config";
  Child supervisor({},
                   {"QUELT_CONFIG_DIR=" + config.string(), "XDG_RUNTIME_DIR=" + (dir.path() / "run").string(),
                    "XDG_STATE_HOME=" + (dir.path() / "state").string()},
                   dir.path() / "bin" / "queltw");
  const fs::path log = dir.path() / "state" / "quelt" / "logs" / "agent.log";
  const std::string line = "queltw: can't start " + (dir.path() / "bin" / "quelt").string() +
                           ": neither quelt nor quelt-host is in " + (dir.path() / "bin").string();
  ASSERT_TRUE(supervisor.wait_for([&] { return slurp(log).find(line) != std::string::npos; }, 30s)) << slurp(log);
  // The request socket may come a moment after the line; keep asking.
  ASSERT_TRUE(supervisor.wait_for([&] { return agent_signal(config, kAgentStop); }, 10s));
  EXPECT_EQ(supervisor.wait(30s), 0);
  EXPECT_NE(slurp(log).find("queltw: stopping\n"), std::string::npos) << slurp(log);
}

// `--help` is answered, not taken for a supervisor's start: no host runs, no log is written.
TEST(SupervisorProcess, HelpPrintsTheUsageAndStartsNothing) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::copy_file(testing::build_program("supervisor/queltw"), dir.path() / "bin" / "queltw");
  const fs::path seen = dir.path() / "seen";
  {
    std::ofstream script(dir.path() / "bin" / "quelt");
    script << "#!/bin/sh\necho started >> '" << seen.string() << "'\n";
  }
  fs::permissions(dir.path() / "bin" / "quelt", fs::perms::owner_all);
  for (const char* ask : {"--help", "-h"}) {
    Child help({ask}, {"XDG_STATE_HOME=" + (dir.path() / "state").string()}, dir.path() / "bin" / "queltw");
    EXPECT_EQ(help.wait(30s), 0) << ask;
    EXPECT_TRUE(help.out().starts_with("Usage: queltw")) << help.out();
    EXPECT_NE(help.out().find("quelt-host"), std::string::npos) << help.out();
  }
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_FALSE(fs::exists(dir.path() / "state" / "quelt" / "logs" / "agent.log"));
}

TEST(SupervisorProcess, AppWordsStartTheHostWithThemAndOthersSupervise) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  fs::copy_file(testing::build_program("supervisor/queltw"), dir.path() / "bin" / "queltw");
  const fs::path seen = dir.path() / "seen";
  {
    std::ofstream script(dir.path() / "bin" / "quelt");
    script << "#!/bin/sh\necho \"$# $1 ${QUELT_SUPERVISED:-none}\" >> '" << seen.string() << "'\n";
  }
  fs::permissions(dir.path() / "bin" / "quelt", fs::perms::owner_all);
  const std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(),
                                        "XDG_RUNTIME_DIR=" + (dir.path() / "run").string(),
                                        "XDG_STATE_HOME=" + (dir.path() / "state").string()};
  for (const char* word : {"app", "support"}) {
    Child open({word}, env, dir.path() / "bin" / "queltw");
    EXPECT_EQ(open.wait(30s), 0) << word;
  }
  // "App" is no app word: it supervises, and the script's clean exit ends that.
  Child supervise({"App"}, env, dir.path() / "bin" / "queltw");
  EXPECT_EQ(supervise.wait(30s), 0);
  // The app words' hosts run detached; give them a moment to write.
  auto lines = [&] {
    const std::string text = slurp(seen);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 200 && lines() < 3; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string text = slurp(seen);
  EXPECT_NE(text.find("1 app none\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1 support none\n"), std::string::npos) << text;
  EXPECT_NE(text.find("0  1\n"), std::string::npos) << text;
  EXPECT_NE(slurp(dir.path() / "state" / "quelt" / "logs" / "agent.log").find("queltw: the host quit; stopping\n"),
            std::string::npos);
}

// Started through a link (the build tree's src/queltw points at
// supervisor/queltw), the supervisor finds the host beside the link, not
// beside the file the link resolves to.
TEST(SupervisorProcess, StartedThroughALinkItFindsTheHostBesideTheLink) {
  testing::TempDir dir;
  for (const char* sub : {"src", "supervisor", "run"}) fs::create_directories(dir.path() / sub);
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  fs::copy_file(testing::build_program("supervisor/queltw"), dir.path() / "supervisor" / "queltw");
  fs::create_symlink("../supervisor/queltw", dir.path() / "src" / "queltw");
  const fs::path seen = dir.path() / "seen";
  {
    std::ofstream script(dir.path() / "src" / "quelt");
    script << "#!/bin/sh\necho \"$1\" >> '" << seen.string() << "'\n";
  }
  fs::permissions(dir.path() / "src" / "quelt", fs::perms::owner_all);
  const std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(),
                                        "XDG_RUNTIME_DIR=" + (dir.path() / "run").string(),
                                        "XDG_STATE_HOME=" + (dir.path() / "state").string()};
  Child open({"app"}, env, dir.path() / "src" / "queltw");
  EXPECT_EQ(open.wait(30s), 0);
  for (int i = 0; i < 200 && slurp(seen).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(slurp(seen), "app\n") << slurp(dir.path() / "state" / "quelt" / "logs" / "agent.log");
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(HostPower, HoldsASleepInhibitorWhileItRuns) {
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  testing::TempDir dir;
  const std::string port = std::to_string(testing::free_port());
  Child host({"--test", "--bind", "127.0.0.1", "--log-dir", (dir.path() / "logs").string(), "--token-file",
              (dir.path() / "config" / "token").string(), "--http-port", port, "--wt-port",
              std::to_string(testing::free_port(SOCK_DGRAM))},
             {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1"});
  ASSERT_TRUE(
      host.wait_for([&] { return bus.inhibitors().find("\"sleep:idle\" \"Quelt\"") != std::string::npos; }, 60s))
      << bus.inhibitors();
  ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
  host.wait(30s);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = bus.inhibitors().find("sleep:idle") == std::string::npos;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << bus.inhibitors();
}

}  // namespace
}  // namespace quelt

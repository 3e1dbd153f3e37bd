#include "secure/service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "testing/dbus_mock.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SecureService, BackOffAfterQuickFailures) {
  uint32_t streak = 0;
  std::vector<uint32_t> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(secure_backoff_units(streak, 5s));
  EXPECT_EQ(waits, (std::vector<uint32_t>{2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(secure_backoff_units(streak, 60s), 0u);  // a run of a minute: at once
  EXPECT_EQ(streak, 0u);
  EXPECT_EQ(secure_backoff_units(streak, 29s), 2u);
  EXPECT_EQ(secure_backoff_units(streak, 30s), 0u);
  streak = UINT32_MAX;
  EXPECT_EQ(secure_backoff_units(streak, 1s), 30u);
  EXPECT_EQ(streak, UINT32_MAX);
}

// A child that dies at once is started again after 2, 4 and 8 units.
TEST(SecureService, ChildThatKeepsDyingWaitsLongerEachTime) {
  constexpr auto kUnit = 25ms;
  ServiceChild child(kUnit);
  ProcessCommand quick;
  quick.program = "/bin/true";
  std::vector<std::chrono::steady_clock::time_point> starts;
  pid_t last = -1;
  for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end && starts.size() < 4;) {
    child.pass(true, quick);
    if (child.pid() != -1 && child.pid() != last) {
      last = child.pid();
      starts.push_back(std::chrono::steady_clock::now());
    }
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(starts.size(), 4u);
  for (size_t i = 1; i < starts.size(); ++i) {
    const auto gap = starts[i] - starts[i - 1];
    const auto want = kUnit * (1 << i);
    EXPECT_GE(gap, want) << i;
    EXPECT_LT(gap, want + 120ms) << i;  // a loaded machine schedules late
  }
}

TEST(SecureService, ChildThatShouldNotRunIsEnded) {
  ServiceChild child(10ms);
  ProcessCommand sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"60"};
  child.pass(true, sleeper);
  ASSERT_TRUE(child.running());
  const pid_t pid = child.pid();
  const auto t0 = std::chrono::steady_clock::now();
  child.pass(false, sleeper);
  EXPECT_FALSE(child.running());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_NE(::kill(pid, 0), 0);  // reaped and gone
}

void fake_process(const fs::path& proc, const std::string& pid, const std::vector<std::string>& args) {
  fs::create_directories(proc / pid);
  std::ofstream out(proc / pid / "cmdline", std::ios::binary);
  for (const auto& a : args) out << a << '\0';
}

TEST(SecureService, TheGreetersCookieIsOnItsServersCommandLine) {
  testing::TempDir tmp;
  const fs::path proc = tmp.path() / "proc";
  fake_process(proc, "12", {"/usr/lib/xorg/Xorg", "vt1", ":0", "-auth", "/run/greeter/0.auth"});
  fake_process(proc, "13", {"/usr/lib/xorg/Xorg", ":1", "-nolisten", "tcp", "-auth", "/run/greeter/1.auth"});
  fake_process(proc, "14", {"/usr/bin/xterm", "-display", ":2"});
  fake_process(proc, "self", {"Xorg", ":3", "-auth", "/nope"});
  EXPECT_EQ(x_server_auth(proc, ":1"), fs::path("/run/greeter/1.auth"));
  EXPECT_EQ(x_server_auth(proc, ":0"), fs::path("/run/greeter/0.auth"));
  EXPECT_EQ(x_server_auth(proc, ":2"), std::nullopt);  // no -auth
  EXPECT_EQ(x_server_auth(proc, ":3"), std::nullopt);  // not a process folder
}

TEST(SecureService, TheGreeterIsTheSeatsActiveGreeterSession) {
  testing::TempDir tmp;
  const fs::path proc = tmp.path() / "proc";
  fake_process(proc, "40", {"/usr/lib/xorg/Xorg", ":7", "-auth", "/run/greeter/7.auth"});
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  auto call = [&](std::vector<std::string> args) {
    args.insert(args.begin(),
                {"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock"});
    return bus.busctl(args).success();
  };
  auto set = [&](const char* session, const char* property, const char* value) {
    return bus
        .busctl({"set-property", "org.freedesktop.login1", std::string("/org/freedesktop/login1/session/") + session,
                 "org.freedesktop.login1.Session", property, "s", value})
        .success();
  };
  ASSERT_TRUE(call({"AddSession", "ssusb", "c1", "seat0", "1000", "alice", "true"}));
  EXPECT_EQ(greeter_on_seat("seat0", proc), std::nullopt);                              // a user's session has the seat
  ASSERT_TRUE(call({"AddSession", "ssusb", "g1", "seat0", "990", "greeter", "true"}));  // now the active one
  ASSERT_TRUE(set("g1", "Display", ":7"));
  EXPECT_EQ(greeter_on_seat("seat0", proc), std::nullopt);  // still of class "user"
  ASSERT_TRUE(set("g1", "Class", "greeter"));
  EXPECT_EQ(greeter_on_seat("seat0", proc), (GreeterSeat{"g1", ":7", "/run/greeter/7.auth"}));
  ASSERT_TRUE(set("g1", "Class", "lock-screen"));
  EXPECT_TRUE(greeter_on_seat("seat0", proc));
  EXPECT_EQ(greeter_on_seat("seat1", proc), std::nullopt);
}

TEST(SecureService, TheHelpersCommandCarriesTheGreeter) {
  auto c = secure_helper_command("/opt/quelt/service/quelt-host", -1, GreeterSeat{"g1", ":7", "/run/a"});
  EXPECT_EQ(c.program, "/opt/quelt/service/quelt-host");
  EXPECT_EQ(c.args, (std::vector<std::string>{"--quelt-secure-helper", "-1"}));
  EXPECT_EQ(c.pass_fd, -1);
  // The Ctrl+Alt+Del descriptor reaches the helper as its 3, whatever it is here.
  auto sas = secure_helper_command("/p", 17, std::nullopt);
  EXPECT_EQ(sas.args, (std::vector<std::string>{"--quelt-secure-helper", "3"}));
  EXPECT_EQ(sas.pass_fd, 17);
  ASSERT_EQ(c.env.size(), 2u);
  EXPECT_EQ(c.env[0], (std::pair<std::string, std::optional<std::string>>{"DISPLAY", ":7"}));
  EXPECT_EQ(c.env[1], (std::pair<std::string, std::optional<std::string>>{"XAUTHORITY", "/run/a"}));
  // Without a greeter the helper inherits no display of the service's.
  auto none = secure_helper_command("/p", -1, std::nullopt);
  EXPECT_EQ(none.env[0].second, std::nullopt);
  EXPECT_EQ(none.env[1].second, std::nullopt);
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// The service's loop with a stand-in program as its helper: started with
// the helper's arguments and without a display, ended with the service. The
// stand-in asks twice for Ctrl+Alt+Del on its descriptor 3; the service says
// once that there is none.
TEST(SecureService, RunsTheHelperAndEndsItWhenStopped) {
  testing::TempDir tmp;
  const fs::path program = tmp.path() / "fake-helper";
  const fs::path record = tmp.path() / "record";
  const fs::path log = tmp.path() / "service.log";
  {
    std::ofstream out(program);
    const char* one = "printf '\\001\\000\\000\\000\\000\\000\\000\\000' >&3";
    out << "#!/bin/sh\n"
        << one << "\nsleep 0.2\n"
        << one << "\nsleep 0.2\n"
        << "echo \"$$ $* display=${DISPLAY:-none}\" >> " << record.string() << "\nexec sleep 60\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  testing::ScopedEnv display("DISPLAY", ":99");  // the service's own display never reaches the helper
  testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string());
  pid_t service = ::fork();
  if (service == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::_exit(secure_service_main(program) ? 0 : 1);
  }
  for (int i = 0; i < 300 && testing::slurp(record).empty(); ++i) std::this_thread::sleep_for(10ms);
  const std::string line = testing::slurp(record);
  ASSERT_FALSE(line.empty());
  const pid_t helper = std::stoi(line);
  EXPECT_EQ(line.substr(line.find(' ')), " --quelt-secure-helper 3 display=none\n");
  EXPECT_EQ(::kill(helper, 0), 0);
  const std::string told = "Ctrl+Alt+Del isn't available on this system";
  for (int i = 0; i < 300 && testing::slurp(log).find(told) == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  const std::string said = testing::slurp(log);
  ASSERT_NE(said.find(told), std::string::npos) << said;
  EXPECT_EQ(said.find(told), said.rfind(told)) << said;

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(service, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(service, &status, 0), service);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_NE(::kill(helper, 0), 0);
  EXPECT_EQ(testing::slurp(record), line);  // started once
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(SecureService, TheSignInHostRunsOnlyForAnEmptySeatWithAToken) {
  testing::TempDir tmp;
  const GreeterSeat greeter{"g1", ":7", "/run/a"};
  EXPECT_FALSE(signin_host_wanted(greeter, {}, tmp.path()));  // no token yet
  std::ofstream(tmp.path() / "token") << "t";
  struct Case {
    std::optional<GreeterSeat> greeter;
    std::vector<uint32_t> users;
    bool want;
  } cases[] = {
      {greeter, {}, true},
      {greeter, {1000}, false},  // someone signed in: the sign-in host goes
      {std::nullopt, {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(signin_host_wanted(c.greeter, c.users, tmp.path()), c.want);
}

TEST(SecureService, TheCookieCopyIsTheSignInAccountsAlone) {
  ASSERT_EQ(::geteuid(), 0u);
  testing::TempDir tmp;
  const fs::path from = tmp.path() / "greeter.auth", to = tmp.path() / "signin-cookie";
  std::ofstream(from) << "cookie bytes";
  // A link planted where the copy goes is replaced, never written through.
  fs::create_symlink(tmp.path() / "elsewhere", to);
  ASSERT_TRUE(signin_cookie_copy(from, to, 1234, 1234));
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
  struct stat st {};
  ASSERT_EQ(::lstat(to.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(testing::slurp(to), "cookie bytes");
  EXPECT_FALSE(signin_cookie_copy(tmp.path() / "missing", to, 1234, 1234));
  EXPECT_EQ(testing::slurp(to), "cookie bytes");
}

TEST(SecureService, TheSignInHostsCommand) {
  auto c = signin_host_command("/opt/quelt/service/quelt-host", 990, 991, GreeterSeat{"g1", ":7", "/run/a"},
                               "/run/quelt-secure/signin-cookie", "/var/lib/quelt/signin");
  EXPECT_EQ(c.program, "setpriv");
  EXPECT_EQ(c.args, (std::vector<std::string>{"--reuid=990", "--regid=991", "--clear-groups", "--",
                                              "/opt/quelt/service/quelt-host", "--quelt-signin-host"}));
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(c.env, (Env{{"QUELT_CONFIG_DIR", "/var/lib/quelt/signin"},
                        {"QUELT_NO_MENUBAR", "1"},
                        {"DISPLAY", ":7"},
                        {"XAUTHORITY", "/run/quelt-secure/signin-cookie"},
                        {"HOME", "/var/lib/quelt/signin"},
                        {"XDG_CONFIG_HOME", std::nullopt},
                        {"XDG_DATA_HOME", std::nullopt},
                        {"XDG_STATE_HOME", std::nullopt}}));
}

}  // namespace
}  // namespace quelt

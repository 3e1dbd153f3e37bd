// The programs the app starts, as fake programs that record their
// arguments: xdg-open, the installed host, queltw and tailscale.
#include "app/host_actions_launch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/host_actions_settings.h"
#include "base/atomic_file.h"
#include "fleet/assertion.h"
#include "platform/process.h"
#include "service/service_url.h"
#include "testing/config_env.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of fake programs first on PATH; each records its arguments in
// `<name>.calls` beside it.
class FakePrograms {
 public:
  FakePrograms() : path_("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"), home_("HOME", dir_.path().string()) {
    fs::create_directories(dir_ / "bin");
  }
  fs::path bin() const { return dir_ / "bin"; }
  const fs::path& root() const { return dir_.path(); }
  // `body` runs after the arguments are recorded.
  fs::path add(const fs::path& where, const std::string& body = "") const {
    fs::create_directories(where.parent_path());
    std::ofstream(where) << "#!/bin/sh\necho \"$@\" >> \"" << calls_file(where).string() << "\"\n" << body << "\n";
    ::chmod(where.c_str(), 0755);
    return where;
  }
  static fs::path calls_file(const fs::path& program) { return program.string() + ".calls"; }
  static std::string calls(const fs::path& program) {
    auto r = read_file(calls_file(program));
    return r.bytes ? *r.bytes : std::string();
  }
  // The calls once there are some, waiting generously.
  static std::string wait_calls(const fs::path& program) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (calls(program).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return calls(program);
  }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv path_, home_;
};

TEST(ShellOpen, HandsTheTextToXdgOpenAsOneArgument) {
  FakePrograms fakes;
  const fs::path opener = fakes.add(fakes.bin() / "xdg-open");
  shell_open("https://example.net/a b?c=$(touch x)");
  EXPECT_EQ(FakePrograms::wait_calls(opener), "https://example.net/a b?c=$(touch x)\n");
  EXPECT_FALSE(fs::exists(fakes.root() / "x"));
}

TEST(ShellOpen, SettingsPagesOfAnotherSystemDoNothing) {
  FakePrograms fakes;
  const fs::path opener = fakes.add(fakes.bin() / "xdg-open");
  shell_open("ms-settings:privacy");
  shell_open("ms-settings:easeofaccess");
  shell_open("/tmp");  // the marker that the two before it were skipped, not slow
  EXPECT_EQ(FakePrograms::wait_calls(opener), "/tmp\n");
}

TEST(AppUpdate, TheSecondWordOfTheInstalledVersion) {
  FakePrograms fakes;
  const fs::path installed = fakes.root() / ".local" / "bin" / "quelt-host";
  EXPECT_EQ(installed_exe_path(), running_program_path().value());
  fakes.add(installed, "echo 'quelt-host 0.22.0'");
  EXPECT_EQ(installed_exe_path(), installed);

  int runs = 0;
  const UpdateRunner fine = [&]() -> Result<void> {
    ++runs;
    return {};
  };
  auto version = app_update_run(fine);
  ASSERT_TRUE(version) << version.message();
  EXPECT_EQ(*version, "0.22.0");
  EXPECT_EQ(FakePrograms::calls(installed), "--version\n");
  EXPECT_EQ(runs, 1);

  fakes.add(installed, "echo quelt-host");
  auto one_word = app_update_run(fine);
  ASSERT_FALSE(one_word);
  EXPECT_EQ(one_word.message(), "the update didn't finish; see update.log in Quelt's logs");

  // A failed install ends the action before the program is asked.
  fs::remove(FakePrograms::calls_file(installed));
  auto failed = app_update_run([]() -> Result<void> { return make_error("the installer failed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "the installer failed");
  EXPECT_EQ(FakePrograms::calls(installed), "");
}

TEST(GetHelp, TheSupervisorBesideTheProgramElseTheProgramItself) {
  FakePrograms fakes;
  const fs::path program = fakes.add(fakes.root() / "opt" / "quelt-host");
  const fs::path supervisor = fakes.add(fakes.root() / "opt" / "queltw");
  auto r = get_help_launch_from(program);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(FakePrograms::wait_calls(supervisor), "support\n");
  EXPECT_EQ(FakePrograms::calls(program), "");

  fs::remove(supervisor);
  ASSERT_TRUE(get_help_launch_from(program));
  EXPECT_EQ(FakePrograms::wait_calls(program), "support\n");

  auto missing = get_help_launch_from(fakes.root() / "gone" / "quelt-host");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message().rfind("couldn't open Get Help: ", 0), 0u) << missing.message();
  auto lost = get_help_launch_from(Result<fs::path>(make_error("no /proc")));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.message(), "can't find Quelt: no /proc");
}

TEST(Relaunch, TheSupervisorOpensTheAppASecondLater) {
  FakePrograms fakes;
  const fs::path program = fakes.add(fakes.root() / "opt" / "quelt-host");
  const fs::path supervisor = fakes.add(fakes.root() / "opt" / "queltw");
  const auto started = std::chrono::steady_clock::now();
  app_relaunch_later_from(program);
  EXPECT_EQ(FakePrograms::wait_calls(supervisor), "app\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(FakePrograms::calls(program), "");
  // Nothing to find: nothing happens, and nothing fails.
  app_relaunch_later_from(Result<fs::path>(make_error("no /proc")));
}

TEST(TailscaleSignIn, OpensTheAddressItPrintsAndNamesTheOperatorFix) {
  FakePrograms fakes;
  const fs::path opener = fakes.add(fakes.bin() / "xdg-open");
  const fs::path answer = fakes.root() / "tailscale-answer";
  // Like the real command: the address first, then waiting for the sign-in
  // (here: for the test's word) before it exits.
  const fs::path release = answer.string() + ".release";
  fakes.add(fakes.bin() / "tailscale", "cat \"" + answer.string() + "\" >&2\n" + "i=0; while [ ! -f \"" +
                                           release.string() +
                                           "\" ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done\n" +
                                           "exit $(cat \"" + answer.string() + ".code\")");

  std::ofstream(answer) << "\nTo authenticate, visit:\n\n\thttps://login.example.net/a/1f2e3d\n\n";
  std::ofstream(answer.string() + ".code") << "0";
  std::optional<Result<std::string>> opened;
  std::thread signing_in([&] { opened.emplace(tailscale_launch_app()); });
  // Opened while the command still waits.
  EXPECT_EQ(FakePrograms::wait_calls(opener), "https://login.example.net/a/1f2e3d\n");
  std::ofstream(release) << "";
  signing_in.join();
  ASSERT_TRUE(*opened) << opened->message();
  EXPECT_EQ(**opened, "");
  EXPECT_EQ(FakePrograms::calls(fakes.bin() / "tailscale"), "up\n");

  std::ofstream(answer) << "Access denied: prefs write access denied\n\n"
                           "Use 'sudo tailscale up' or 'sudo tailscale set --operator=$USER' to allow.\n";
  std::ofstream(answer.string() + ".code") << "1";
  auto refused = tailscale_launch_app();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("sudo tailscale set --operator=$USER"), std::string::npos) << refused.message();

  // Up already, or no Tailscale at all: nothing to say.
  std::ofstream(answer) << "";
  std::ofstream(answer.string() + ".code") << "0";
  EXPECT_EQ(*tailscale_launch_app(), "");
  fs::remove(fakes.bin() / "tailscale");
  testing::ScopedEnv bare("PATH", fakes.bin().string());
  EXPECT_EQ(*tailscale_launch_app(), "");
}

// The account service's claim route, as a small Python server on loopback.
class ClaimService {
 public:
  ClaimService() : port_(testing::free_port()) {
    ProcessCommand c;
    c.program = "python3";
    c.args = {"-c", R"PY(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(sys.argv[2], "a") as f: f.write(self.path + "\n")
        body = b'{"url": "https://svc.test/claim?c=1", "expires": 77}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
)PY",
              std::to_string(port_), (dir_ / "seen").string()};
    auto child = process_start(c, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kInherit});
    EXPECT_TRUE(child) << child.message();
    if (child) child_ = std::move(*child);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      ProcessCommand probe;
      probe.program = "curl";
      probe.args = {"-s", "-o", "/dev/null", base()};
      probe.timeout = 5s;
      auto out = process_run(probe);
      if (out && out->exit_code != 7) break;  // 7: nothing listens yet
      std::this_thread::sleep_for(50ms);
    }
  }
  ~ClaimService() { child_.kill_and_wait(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string seen() const {
    auto r = read_file(dir_ / "seen");
    return r.bytes ? *r.bytes : std::string();
  }

 private:
  testing::TempDir dir_;
  uint16_t port_;
  ChildProcess child_;
};

TEST(AccountAdd, TurnsRemoteAccessOnClaimsAndOpensTheClaimPage) {
  testing::ConfigEnv env;
  FakePrograms fakes;
  const fs::path opener = fakes.add(fakes.bin() / "xdg-open");
  ClaimService service;
  testing::ScopedEnv base("QUELT_BASE", service.base());

  env.machine_policy(R"({"ReachFromAnywhere": "off"})");
  auto refused = account_add_open_browser();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "remote is managed by your organization (it's off); ask your IT administrator");
  EXPECT_EQ(service.seen(), "");

  env.machine_policy("{}");
  env.write_config("support-remote-on", "1");
  auto added = account_add_open_browser();
  ASSERT_TRUE(added) << added.message();
  EXPECT_EQ(added->rfind("Opened 127.0.0.1 in your browser: sign in with your passkey there to add ", 0), 0u) << *added;
  EXPECT_TRUE(added->ends_with(".")) << *added;
  EXPECT_EQ(service.seen(), "/api/claims\n");
  EXPECT_EQ(env.read("remote/enabled"), "1");
  EXPECT_EQ(env.read("support-remote-on"), "<missing>");
  EXPECT_EQ(FakePrograms::wait_calls(opener).rfind("https://svc.test/claim?c=1", 0), 0u) << FakePrograms::calls(opener);
}

}  // namespace
}  // namespace quelt::app

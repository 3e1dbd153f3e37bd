// The text of `quelt status` over status records of given ages and words,
// and feedback through a fake curl that keeps its arguments and through the
// real curl posting to a loopback server of the test's own.
#include "cli/status_commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/unique_fd.h"
#include "base/version.h"
#include "cli/runner.h"
#include "messages/pipe.h"
#include "paths/paths.h"
#include "platform/sysinfo.h"
#include "settings/store.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt::cli {
namespace {

constexpr uint64_t kNow = 1'800'000'000;

Status status_record(uint64_t age) {
  Status s;
  s.version = "0.21.0";
  s.pid = 4242;
  s.updated = kNow - age;
  s.capturing = true;
  s.screen_recording = true;
  s.accessibility = true;
  s.remote = "ready";
  return s;
}

StatusFacts facts(bool installed = true) {
  StatusFacts f;
  f.now = kNow;
  f.launcher_installed = installed;
  f.controllers = Result<void>{};
  return f;
}

// A host whose status.json can't be written still answers on its socket:
// status says it runs and why it can't tell more.
TEST(StatusReport, AHostThatCantWriteItsStatusIsNotTakenAsStopped) {
  StatusFacts f = facts();
  f.socket_answers = true;
  const std::string text = status_report_text(std::nullopt, f);
  EXPECT_EQ(text, "Quelt is running, but it can't write its status in " + config_dir().string() +
                      " (a full disk or a read-only folder?); see its log in " + host_log_dir().string() + ".\n");
  EXPECT_EQ(status_report_text(status_record(60), f), text);
}

// A host that holds its folder but gives no reply is said to be there,
// whatever its status file says, with what lets it go on or ends it.
TEST(StatusReport, AHostThatDoesntAnswerIsSaidToRun) {
  struct Case {
    const char* name;
    uint32_t pid;
    bool paused;
    std::string text;
  };
  const Case cases[] = {
      {"paused", 42, true,
       "Quelt is running (pid 42) but doesn't answer: it is paused. Let it go on with kill -CONT 42.\n"},
      {"stuck", 42, false,
       "Quelt is running (pid 42) but doesn't answer: it may be stuck. See its log in " + host_log_dir().string() +
           ", or end it with kill 42.\n"},
      {"no pid known", 0, false,
       "Quelt is running but doesn't answer: it may be stuck. See its log in " + host_log_dir().string() + ".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusFacts f = facts();
    f.silent_host = c.pid;
    f.silent_host_paused = c.paused;
    EXPECT_EQ(status_report_text(status_record(1), f), c.text);
    EXPECT_EQ(status_report_text(std::nullopt, f), c.text);
  }
}

// A running host whose control socket can't be reached is said to be so.
TEST(StatusReport, AControlSocketOutOfReachIsNamed) {
  StatusFacts f = facts();
  f.socket_problem = "Permission denied";
  const std::string text = status_report_text(status_record(1), f);
  EXPECT_NE(text.find("  control:          can't be reached (Permission denied); quelt viewers and the like fail\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(status_report_text(status_record(1), facts()).find("control:"), std::string::npos);
  // One the host couldn't make says so in its status, over what this command saw.
  Status unmade = status_record(1);
  unmade.control = "create /tmp/quelt-1/quelt-ab: /tmp/quelt-1 belongs to another user (uid 2)";
  const std::string said = status_report_text(unmade, f);
  EXPECT_NE(said.find("  control:          couldn't be made (create /tmp/quelt-1/quelt-ab: /tmp/quelt-1 belongs to "
                      "another user (uid 2)); quelt viewers and the like fail\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("can't be reached"), std::string::npos) << said;
}

// A settings.json the host can't use is named with what the host does meanwhile.
TEST(StatusReport, ADamagedSettingsFileIsNamed) {
  testing::TempDir config;
  testing::ScopedEnv config_env("QUELT_CONFIG_DIR", config.path().string());
  EXPECT_FALSE(status_facts_now().settings_problem);
  std::ofstream(config.path() / "settings.json") << "{\"ask_guests\": tr";
  const StatusFacts now = status_facts_now();
  ASSERT_TRUE(now.settings_problem);
  StatusFacts f = facts();
  f.settings_problem = now.settings_problem;
  const std::string text = status_report_text(status_record(1), f);
  EXPECT_NE(text.find("  settings:         " + (config.path() / "settings.json").string() + " couldn't be used ("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("); " + std::string(kSafeSideText) + "\n"), std::string::npos) << text;
}

TEST(StatusReport, FiveSecondsOldIsRunningSixIsNot) {
  Status s = status_record(5);
  s.url = "https://127.0.0.1:8443/";
  EXPECT_EQ(status_report_text(s, facts()),
            "Quelt 0.21.0 running (pid 4242)\n"
            "  capturing:        yes\n"
            "  remote:           ready (quelt link makes a link)\n"
            "  controllers:      yes (uinput)\n"
            "  open:             https://127.0.0.1:8443/\n"
            "Ready to be reached from anywhere: yes\n");
  // The logs named are those there are.
  testing::TempDir state;
  testing::ScopedEnv state_env("XDG_STATE_HOME", state.path().string());
  testing::ScopedEnv appdata("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(status_report_text(status_record(6), facts()),
            "Quelt isn't running. It has written no log yet in " + host_log_dir().string() + ".\n");
  std::filesystem::create_directories(host_log_dir());
  std::ofstream(host_log_dir() / "agent.log") << "queltw: the host ended\n";
  EXPECT_EQ(status_report_text(status_record(6), facts()),
            "Quelt isn't running. Check " + (host_log_dir() / "agent.log").string() + ".\n");
  std::ofstream(host_log_dir() / "host.log") << "started\n";
  EXPECT_EQ(status_report_text(status_record(6), facts()), "Quelt isn't running. Check " +
                                                               (host_log_dir() / "host.log").string() + " and " +
                                                               (host_log_dir() / "agent.log").string() + ".\n");
  EXPECT_EQ(status_report_text(std::nullopt, facts(false)), "Quelt isn't running. Run `quelt setup`.\n");
  // A time in the future counts as written just now.
  EXPECT_TRUE(status_report_text(status_record(0), facts()).starts_with("Quelt 0.21.0 running"));
}

TEST(StatusReport, TheLinesTable) {
  struct Case {
    bool capturing, idle;
    const char* remote;
    const char* capturing_line;
    const char* remote_line;
    const char* reachable;
  };
  const Case cases[] = {
      {true, false, "ready", "  capturing:        yes\n", "  remote:           ready (quelt link makes a link)\n",
       "Ready to be reached from anywhere: yes\n"},
      {true, true, "off", "  capturing:        no (nobody is viewing; starts when someone connects)\n",
       "  remote:           off (quelt remote on)\n", "Ready to be reached from anywhere: no, remote access is off"},
      {false, true, "connecting", "  capturing:        no\n",
       "  remote:           connecting to quelt.example.net\xE2\x80\xA6\n",
       "Ready to be reached from anywhere: no, still connecting to quelt.example.net; "},
      {false, false, "", "  capturing:        no\n", "  remote:           off (quelt remote on)\n",
       "Ready to be reached from anywhere: no, remote access is off (quelt remote on); "},
  };
  for (const auto& c : cases) {
    Status s = status_record(1);
    s.capturing = c.capturing;
    s.idle = c.idle;
    s.remote = c.remote;
    std::string text = status_report_text(s, facts());
    EXPECT_NE(text.find(c.capturing_line), std::string::npos) << text;
    EXPECT_NE(text.find(c.remote_line), std::string::npos) << text;
    EXPECT_EQ(text.find("  open:"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reachable), std::string::npos) << text;
  }
}

// Where the user is decides how to start it: the checkout's script, else setup.
TEST(StatusReport, NotRunningSaysHowToStartFromHere) {
  StatusFacts f = facts(false);
  f.run_script = "/src/quelt/scripts/run.sh";
  EXPECT_EQ(status_report_text(std::nullopt, f), "Quelt isn't running. Start it with `/src/quelt/scripts/run.sh`.\n");
  EXPECT_EQ(status_report_text(status_record(6), f), status_report_text(std::nullopt, f));
}

TEST(StatusReport, ACheckoutIsFoundOnlyFromInsideIt) {
  // This test program is built inside the checkout.
  auto script = checkout_run_script("/proc/self/exe");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->filename(), "run.sh");
  EXPECT_TRUE(std::filesystem::is_regular_file(*script));
  EXPECT_EQ(*script, script->lexically_normal());
  // A program outside the checkout is an installed one.
  quelt::testing::TempDir dir;
  std::ofstream(dir / "quelt") << "a program";
  EXPECT_FALSE(checkout_run_script(dir / "quelt").has_value());
  EXPECT_FALSE(checkout_run_script(dir / "missing").has_value());
}

TEST(StatusReport, ControllersWithoutUinputSayWhy) {
  StatusFacts f = facts();
  f.controllers = make_error("can't open /dev/uinput");
  EXPECT_NE(status_report_text(status_record(1), f).find("  controllers:      no: can't open /dev/uinput\n"),
            std::string::npos);
}

// One HTTP request answered with the given status; the request kept.
class OneShotServer {
 public:
  explicit OneShotServer(int status) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    testing::sys_ok(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");
    testing::sys_ok(::listen(fd_.get(), 1), "listen");
    testing::sys_ok(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len), "getsockname");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, status] {
      UniqueFd peer(::accept(fd_.get(), nullptr, nullptr));
      if (!peer.valid()) return;
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(peer.get(), buf, sizeof buf);
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
        auto head_end = request_.find("\r\n\r\n");
        auto length_at = request_.find("Content-Length: ");
        if (head_end != std::string::npos && length_at != std::string::npos &&
            request_.size() >= head_end + 4 + std::stoul(request_.substr(length_at + 16))) {
          break;
        }
      }
      std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(peer.get(), reply.data(), reply.size());
    });
  }
  ~OneShotServer() { wait(); }
  const std::string& wait() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/feedback"; }

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(Feedback, TheClientPostsTheBodyAndAServerErrorFails) {
  OneShotServer ok(200);
  ASSERT_TRUE(feedback_send("hello", "app", ok.url()));
  const std::string& request = ok.wait();
  EXPECT_TRUE(request.starts_with("POST /api/feedback HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + feedback_body("hello", "app"))) << request;

  OneShotServer failing(500);
  auto sent = feedback_send("hello", "cli", failing.url());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "couldn't reach " + failing.url());
}

TEST(Feedback, TheCommandPostsExactlyThisBody) {
  OneShotServer server(200);
  std::string out;
  ASSERT_TRUE(feedback_command(
      {" it", "works "}, [&](std::string_view t) { out += t; }, server.url()));
  EXPECT_EQ(out, "Thanks! Feedback sent.\n");
  const std::string body = "{\"message\":\" it works \",\"source\":\"cli\",\"version\":\"" + std::string(kVersion) +
                           "\",\"os\":\"" + windows_version() + "\"}";
  const std::string& request = server.wait();
  EXPECT_TRUE(request.starts_with("POST /api/feedback HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + body)) << request;
  EXPECT_EQ(feedback_body("bad \xFF", "app").find("bad \xEF\xBF\xBD"), 12u);
}

TEST(Feedback, BlankMessageSendsNothingAndFailuresSayWhy) {
  OneShotServer server(200);
  std::string out;
  auto print = [&](std::string_view t) { out += t; };
  auto blank = feedback_command({"  ", "\t"}, print, server.url());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "usage: quelt feedback \"what happened or what you'd like\"");
  // Nothing listens on a port that was just closed.
  std::string closed;
  {
    OneShotServer gone(200);
    closed = gone.url();
    ASSERT_TRUE(feedback_send("end it", "cli", closed));
  }
  auto refused = feedback_command({"hi"}, print, closed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "couldn't reach " + closed);
  EXPECT_EQ(out, "");
  ASSERT_TRUE(feedback_send("the blank one sent nothing", "cli", server.url()));
  EXPECT_NE(server.wait().find("the blank one sent nothing"), std::string::npos);
}

// From a build tree the pipe's "isn't running" names the checkout's script;
// installed, and every other error, as they are.
TEST(ErrorFromHere, TheCheckoutsScriptInPlaceOfSetup) {
  const std::filesystem::path script = "/src/quelt/scripts/run.sh";
  const std::string not_running(messages::kPipeNotRunning);
  EXPECT_EQ(error_from_here(not_running, script),
            "Quelt isn't running here. Start it (`/src/quelt/scripts/run.sh`), then try again.");
  EXPECT_EQ(error_from_here(not_running, std::nullopt), not_running);
  EXPECT_EQ(error_from_here("wrong token", script), "wrong token");
}

}  // namespace
}  // namespace quelt::cli

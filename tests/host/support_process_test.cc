// `quelt-host support` as a person or a script runs it: a child host of its
// own on a temporary folder, the code from the support service, and nothing
// left behind once it stops or is killed. Inside a network namespace of the
// test's own: the child host listens on every address of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "access/links.h"
#include "access/records.h"
#include "platform/process.h"
#include "proc_children.h"
#include "rendezvous_fixture.h"
#include "run_program.h"
#include "support/test_service.h"
#include "test_host.h"
#include "testing/config_env.h"
#include "testing/netns.h"
#include "visit.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::children_of;
using testing::gone;

class SupportProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *why;
    service_.emplace();
    env_ = {"QUELT_BASE=" + service_->base(), "HOME=" + home_.path().string(),
            "XDG_STATE_HOME=" + (home_ / "state").string()};
  }

  // Starts `support --json --test` and reads its line.
  nlohmann::ordered_json start(std::unique_ptr<testing::Child>& child, std::vector<std::string> extra_env = {}) {
    auto env = env_;
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    child = std::make_unique<testing::Child>(std::vector<std::string>{"support", "--json", "--test"}, env);
    EXPECT_TRUE(child->wait_for([&] { return child->out().find('\n') != std::string::npos; }, 60s))
        << child->failure_report();
    return nlohmann::ordered_json::parse(child->out().substr(0, child->out().find('\n')), nullptr, false);
  }

  testing::ConfigEnv config_;
  testing::TempDir home_;
  std::optional<testing::SupportService> service_;
  std::vector<std::string> env_;
};

TEST_F(SupportProcess, JsonLineThenCtrlCLeavesNothingBehind) {
  std::unique_ptr<testing::Child> support;
  const auto line = start(support);
  ASSERT_TRUE(line.is_object()) << support->out();
  std::vector<std::string> keys;
  for (const auto& [k, v] : line.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "code_error", "url", "http_port", "dir"}));
  EXPECT_EQ(line["code"], "123 456");
  EXPECT_TRUE(line["code_error"].is_null());
  const std::string url = line["url"];
  EXPECT_TRUE(url.starts_with(service_->base() + "/app/#r=")) << url;
  EXPECT_NE(url.find("&l="), std::string::npos);
  EXPECT_GT(line["http_port"].get<int>(), 0);
  const fs::path dir = line["dir"].get<std::string>();
  EXPECT_TRUE(dir.filename().string().starts_with("quelt-support-"));
  EXPECT_TRUE(fs::exists(dir / "access.json"));
  const auto hosts = children_of(support->pid());
  ASSERT_EQ(hosts.size(), 1u);

  auto calls = service_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "POST");
  EXPECT_EQ(nlohmann::json::parse(calls[0]["body"].get<std::string>())["url"], url);

  ::kill(support->pid(), SIGINT);
  EXPECT_EQ(support->wait(30s), 0) << support->failure_report();
  EXPECT_NE(support->out().find("\nStopping. Nothing from this session stays on this computer.\n"), std::string::npos);
  EXPECT_TRUE(gone(hosts[0]));
  EXPECT_FALSE(fs::exists(dir));
  calls = service_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["method"], "DELETE");
  EXPECT_EQ(calls[1]["cancel"], "c1");
  EXPECT_EQ(support->out().find(url, support->out().find('\n')), std::string::npos);  // the link is printed once
}

TEST_F(SupportProcess, AKilledSupportProcessTakesItsChildHostAlong) {
  service_->answer(500, "");
  std::unique_ptr<testing::Child> support;
  const auto line = start(support);
  ASSERT_TRUE(line.is_object()) << support->out();
  EXPECT_TRUE(line["code"].is_null());
  EXPECT_EQ(line["code_error"], "reach the support server: the server answered 500");
  const fs::path dir = line["dir"].get<std::string>();
  const auto hosts = children_of(support->pid());
  ASSERT_EQ(hosts.size(), 1u);

  ::kill(support->pid(), SIGKILL);
  support->wait(10s);
  const auto killed = std::chrono::steady_clock::now();
  while (!gone(hosts[0]) && std::chrono::steady_clock::now() - killed < 10s) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone(hosts[0]));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 4s);
  EXPECT_FALSE(fs::exists(dir));
}

using testing::arg_after;
using testing::cmdline_of;

// A terminal on a tmux server of the test's own, running one command.
class Terminal {
 public:
  explicit Terminal(const std::string& command) {
    run({"new-session", "-d", "-x", "400", "-y", "60", command});
    run({"set-option", "-g", "remain-on-exit", "on"});
  }
  ~Terminal() { run({"kill-server"}); }
  std::string screen() const { return run({"capture-pane", "-p", "-J", "-S", "-200"}); }
  bool shows(std::string_view text, std::chrono::milliseconds limit = 60s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  void type(const std::string& keys) const { run({"send-keys", "-l", keys}), run({"send-keys", "Enter"}); }
  void key(const std::string& name) const { run({"send-keys", name}); }
  pid_t pid() const { return std::stoi(run({"display-message", "-p", "#{pane_pid}"})); }

 private:
  std::string run(std::vector<std::string> args) const {
    ProcessCommand c;
    c.program = "tmux";
    c.args = {"-S", (dir_ / "socket").string(), "-f", "/dev/null"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.timeout = 10s;
    auto ran = process_run(c);
    return ran ? ran->out : "";
  }
  testing::TempDir dir_;
};

// A person at the computer: the code on the console, a helper who knocks is
// let in with "y", "new" gives a new code and the old link admits nobody,
// Ctrl+C ends it all.
TEST_F(SupportProcess, TheConsoleAsksLetsInRenewsAndStops) {
  std::string command = "exec env";
  for (const auto& e : env_) command += " '" + e + "'";
  command += " '" + testing::host_program().string() + "' support --no-window --test";
  Terminal term(command);
  ASSERT_TRUE(term.shows("Waiting for your helper")) << term.screen();
  const std::string screen = term.screen();
  EXPECT_NE(screen.find("  Your code:  123 456\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("They enter it at " + service_->base() + "/help."), std::string::npos) << screen;
  const std::string marker = "Or send them this link: ";
  const size_t at = screen.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string url = screen.substr(at + marker.size(), screen.find('\n', at) - at - marker.size());
  const std::string token = url.substr(url.find("&l=") + 3);

  const pid_t support = term.pid();
  const auto hosts = children_of(support);
  ASSERT_EQ(hosts.size(), 1u);
  const auto args = cmdline_of(hosts[0]);
  const fs::path dir = fs::path(arg_after(args, "--log-dir")).parent_path();
  const int http_port = std::stoi(arg_after(args, "--http-port"));
  const auto wt_port = static_cast<uint16_t>(std::stoi(arg_after(args, "--wt-port")));
  ProcessCommand curl{.program = "curl",
                      .args = {"-fsS", "--url", "http://127.0.0.1:" + std::to_string(http_port) + "/config.json"}};
  auto config = process_run(curl);
  ASSERT_TRUE(config && config->success());
  const auto hash = nlohmann::json::parse(config->out)["certHash"].get<std::vector<uint8_t>>();

  auto helper = std::async(std::launch::async, [&] {
    return testing::visit_test_host(
        wt_port, hash, nlohmann::json{{"t", "hello"}, {"link", token}, {"device", "helper-laptop"}}.dump(), true);
  });
  ASSERT_TRUE(term.shows("wants to see and control this computer. Allow? [y/n]")) << term.screen();
  term.type("Y");
  ASSERT_TRUE(term.shows("Allowed.")) << term.screen();
  ASSERT_TRUE(term.shows("Connected: ")) << term.screen();

  service_->answer(200, R"({"code":"654321","cancel":"c2"})");
  term.type("new");
  ASSERT_TRUE(term.shows("  Your code:  654 321\n")) << term.screen();
  EXPECT_EQ(access_find_link(dir / "access.json", token), std::nullopt);  // the old link admits nobody

  term.key("C-c");
  ASSERT_TRUE(term.shows("Stopping. Nothing from this session stays on this computer.")) << term.screen();
  const auto stopped = std::chrono::steady_clock::now();
  while (!gone(support) && std::chrono::steady_clock::now() - stopped < 30s) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone(hosts[0]));
  EXPECT_FALSE(fs::exists(dir));
  ASSERT_EQ(helper.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(helper.get().welcomed());

  const auto calls = service_->calls();
  std::vector<std::string> seen;
  for (const auto& c : calls) seen.push_back(c["method"].get<std::string>() + " " + c["cancel"].dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"POST null", "DELETE \"c1\"", "POST null", "DELETE \"c2\""}));
}

// A `quelt support` on the folder of a running host, killed while its
// helper is in: the host's clean-up takes the helper's link and pass, the
// helper's session ends at its next re-check, and remote access, turned on
// for the session, goes back off.
TEST_F(SupportProcess, AKilledSupportProcessOnARunningHostLeavesNothingOpen) {
  testing::RendezvousFixture rendezvous;
  testing::AdminHost host({"QUELT_BASE=" + rendezvous.base_url(), "HOME=" + home_.path().string()});
  host.start();
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path config = host.config();

  std::string command = "exec env";
  for (const auto& e : env_) command += " '" + e + "'";
  for (const std::string& e : {"QUELT_CONFIG_DIR=" + config.string(),
                               "QUELT_POLICY_MACHINE_FILE=" + (host.root() / "machine-policies.json").string(),
                               "QUELT_POLICY_USER_FILE=" + (host.root() / "user-policies.json").string()}) {
    command += " '" + e + "'";
  }
  command += " '" + testing::host_program().string() + "' support --no-window";
  Terminal term(command);
  const std::string marker = "Or send them this link: ";
  ASSERT_TRUE(term.shows(marker)) << term.screen() << host.log();
  ASSERT_TRUE(term.shows("Waiting for your helper")) << term.screen();
  const std::string screen = term.screen();
  const size_t at = screen.find(marker);
  const std::string url = screen.substr(at + marker.size(), screen.find('\n', at) - at - marker.size());
  const std::string token = url.substr(url.find("&l=") + 3);
  const pid_t support = term.pid();
  EXPECT_TRUE(children_of(support).empty());  // the running host serves it
  // Remote access on for the session: the host's link to the rendezvous service is up.
  ASSERT_TRUE(rendezvous.wait_for([](const auto& c) { return !c.empty() && c.back().auth_ok; }, 30s)) << host.log();
  EXPECT_TRUE(fs::exists(config / "remote" / "enabled"));

  auto helper = std::async(std::launch::async, [&] {
    return testing::visit_test_host(host.wt_port(), host.cert_hash(),
                                    nlohmann::json{{"t", "hello"}, {"link", token}, {"device", "helper-laptop"}}.dump(),
                                    true, true);
  });
  ASSERT_TRUE(term.shows("wants to see and control this computer. Allow? [y/n]")) << term.screen();
  term.type("y");
  ASSERT_TRUE(term.shows("Connected: ")) << term.screen() << host.log();
  auto store = access_read_store(config / "access.json");
  ASSERT_EQ(store.links.size(), 1u);
  EXPECT_EQ(store.links[0].owner, static_cast<uint32_t>(support));
  ASSERT_EQ(store.passes.size(), 1u);
  EXPECT_TRUE(fs::exists(config / ("support-" + std::to_string(support) + ".lock")));

  ASSERT_EQ(::kill(support, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(helper.wait_until(killed + 25s), std::future_status::ready) << host.log();
  const testing::Visit visit = helper.get();
  EXPECT_TRUE(visit.welcomed());
  EXPECT_EQ(visit.closed, "access ended");
  store = access_read_store(config / "access.json");
  EXPECT_TRUE(store.links.empty());
  EXPECT_TRUE(store.passes.empty());
  EXPECT_FALSE(fs::exists(config / ("support-" + std::to_string(support) + ".lock")));
  EXPECT_FALSE(fs::exists(config / "support-remote-on"));
  EXPECT_FALSE(fs::exists(config / "remote" / "enabled"));
  EXPECT_TRUE(rendezvous.wait_for([](const auto& c) { return !c.empty() && c.back().ended; }, 15s)) << host.log();
  EXPECT_NE(host.log().find("support: removed 1 helper link(s) left by an ended quelt support"), std::string::npos)
      << host.log();

  // The pass the helper was given lets nobody in any more.
  const std::string pass = visit.pass();
  ASSERT_FALSE(pass.empty());
  const auto again =
      testing::visit_test_host(host.wt_port(), host.cert_hash(),
                               nlohmann::json{{"t", "hello"}, {"pass", pass}, {"device", "helper-laptop"}}.dump());
  EXPECT_FALSE(again.welcomed()) << again.closed;
}

}  // namespace
}  // namespace quelt

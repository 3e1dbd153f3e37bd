// A test host with its tray (QUELT_TEST_TRAY) on a private session bus, read
// by the tests' own tray host: the item registers, a viewer joining over
// WebTransport changes its picture and tooltip, a new tray host gets it
// again, a click starts the supervisor with `app`; without any tray host the
// host warns once and serves viewers all the same.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/runtime.h"
#include "run_program.h"
#include "testing/desktop_bus.h"
#include "testing/free_port.h"
#include "testing/run_awaitable.h"
#include "testing/sni_watcher.h"
#include "testing/temp_dir.h"
#include "webtransport/webtransport.h"
#include "wt_client.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Child;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A viewer that says hello with the owner's token, reads the welcome and
// stays until `leave` is set; what went wrong, or "welcome".
asio::awaitable<std::string> stay(asio::io_context& io, wt::ClientConfig config, std::string token,
                                  std::atomic<bool>& welcomed, const std::atomic<bool>& leave) {
  auto session = co_await wt::connect(io, config);
  if (!session) co_return "no session: " + session.message();
  auto control = co_await session->open_bidi();
  if (!control) co_return "no control stream";
  const std::string hello = json{{"t", "hello"}, {"token", token}, {"device", "Sam"}}.dump();
  std::vector<uint8_t> frame = {static_cast<uint8_t>(hello.size()), 0, 0, 0};
  frame.insert(frame.end(), hello.begin(), hello.end());
  if (!co_await control->send.write(frame)) co_return "hello not sent";
  std::string first;
  auto head = co_await control->recv.read_exact(4);
  if (!head) co_return "no answer: " + head.message();
  const size_t size = (*head)[0] | (*head)[1] << 8 | (*head)[2] << 16 | static_cast<size_t>((*head)[3]) << 24;
  auto body = co_await control->recv.read_exact(size);
  if (!body) co_return "no answer: " + body.message();
  first.assign(body->begin(), body->end());
  if (first.find("\"welcome\"") == std::string::npos) co_return "not welcomed: " + first;
  welcomed = true;
  asio::steady_timer timer(io);
  for (int i = 0; i < 2400 && !leave; ++i) {
    timer.expires_after(50ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  session->close(0, "done");
  co_return "welcome";
}

class HostTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running()) << bus.reason();
    // A supervisor that records how it was started.
    const fs::path bin = dir.path() / "machine" / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "queltw") << "#!/bin/sh\necho \"$*\" >> '" << launched.string() << "'\n";
    fs::permissions(bin / "queltw", fs::perms::owner_all);
    fs::create_directories(dir.path() / "etc");
    std::ofstream(dir.path() / "etc" / "install-dir") << (dir.path() / "machine").string() << "\n";
    fs::create_directories(dir.path() / "home");
  }

  void start() {
    host = std::make_unique<Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
                                 std::to_string(wt_port), "--log-dir", (dir.path() / "logs").string()},
        std::vector<std::string>{"QUELT_TEST_TRAY=1", "QUELT_CONFIG_DIR=" + (dir.path() / "config").string(),
                                 "QUELT_MACHINE_DIR=" + (dir.path() / "etc").string(),
                                 "HOME=" + (dir.path() / "home").string(),
                                 "XDG_DATA_HOME=" + (dir.path() / "home" / "data").string()});
    ASSERT_TRUE(host->wait_for([&] { return fs::exists(dir.path() / "config" / "token"); }, 120s))
        << host->failure_report();
  }

  std::string token() const {
    std::string t = slurp(dir.path() / "config" / "token");
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
  }
  std::vector<uint8_t> cert_hash() {
    std::string body;
    host->wait_for(
        [&] {
          body = testing::command_output("curl -s --max-time 10 http://127.0.0.1:" + std::to_string(http_port) +
                                         "/config.json")
                     .value_or("");
          return body.find("certHash") != std::string::npos;
        },
        120s);
    auto j = json::parse(body, nullptr, false);
    return j.is_object() ? j["certHash"].get<std::vector<uint8_t>>() : std::vector<uint8_t>{};
  }
  std::string log() const { return slurp(dir.path() / "logs" / "host.log"); }

  testing::TempDir dir;
  testing::PrivateBus bus{testing::PrivateBus::Stands::kSession};
  fs::path launched = dir.path() / "launched";
  uint16_t http_port = testing::free_port(SOCK_STREAM);
  uint16_t wt_port = testing::free_port(SOCK_DGRAM);
  std::unique_ptr<Child> host;
};

TEST_F(HostTray, TheItemFollowsTheViewersComesBackAndOpensTheApp) {
  auto watcher = std::make_unique<testing::SniWatcher>(bus, dir.path() / "watcher.log");
  ASSERT_TRUE(watcher->running()) << watcher->output();
  start();
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(host->pid()) + "-1";
  auto registered = watcher->wait_for("registered");
  ASSERT_TRUE(registered) << watcher->text() << watcher->output() << host->failure_report();
  EXPECT_EQ((*registered)["service"], name);
  EXPECT_EQ((*registered)["width"], 32);
  EXPECT_EQ((*registered)["tooltip"], "Quelt: no one is viewing this computer");

  // A viewer joins: the badge and "is viewing".
  const auto hash = cert_hash();
  ASSERT_FALSE(hash.empty()) << host->failure_report();
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  std::atomic<bool> welcomed{false}, leave{false};
  std::string viewer = "not run";
  std::thread viewing([&] {
    auto got = testing::run_awaitable(
        **runtime, stay((*runtime)->context(), testing::test_host_client(wt_port, hash), token(), welcomed, leave),
        180s);
    viewer = got ? *got : "no outcome";
  });
  for (const char* signal : {"NewIcon", "NewToolTip"}) {
    auto changed = watcher->wait_for(
        signal, [](const json& j) { return j.value("tooltip", "").find("is viewing") != std::string::npos; });
    EXPECT_TRUE(changed) << signal << "\n" << watcher->text() << host->failure_report();
    if (!changed) continue;
    EXPECT_EQ((*changed)["centre"], json({255, 59, 130, 246}));
    EXPECT_EQ((*changed)["tooltip"], "Quelt: Sam · token · just now is viewing");
  }
  leave = true;
  viewing.join();
  EXPECT_EQ(viewer, "welcome");
  auto gone = watcher->wait_for(
      "NewToolTip", [](const json& j) { return j.value("tooltip", "") == "Quelt: no one is viewing this computer"; });
  EXPECT_TRUE(gone) << watcher->text();

  // The tray host restarts: the item registers with the new one.
  watcher.reset();
  testing::SniWatcher second(bus, dir.path() / "second.log");
  ASSERT_TRUE(second.running()) << second.output();
  auto again = second.wait_for("registered");
  ASSERT_TRUE(again) << second.text() << host->failure_report();
  EXPECT_EQ((*again)["service"], name);

  // A click opens the app through the supervisor.
  ASSERT_TRUE(testing::busctl(bus.address(), "call " + name +
                                                 " /StatusNotifierItem org.kde.StatusNotifierItem "
                                                 "Activate ii 0 0"));
  ASSERT_TRUE(host->wait_for([&] { return slurp(launched) == "app\n"; }, 60s))
      << slurp(launched) << host->failure_report();
  EXPECT_EQ(log().find("tray icon:"), std::string::npos) << log();
}

TEST_F(HostTray, WithoutATrayHostOneWarningAndViewersStillServed) {
  start();
  ASSERT_TRUE(host->wait_for([&] { return log().find("tray icon:") != std::string::npos; }, 60s))
      << host->failure_report();
  const auto hash = cert_hash();
  ASSERT_FALSE(hash.empty()) << host->failure_report();
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  std::atomic<bool> welcomed{false}, leave{true};
  auto got = testing::run_awaitable(
      **runtime, stay((*runtime)->context(), testing::test_host_client(wt_port, hash), token(), welcomed, leave), 180s);
  EXPECT_EQ(got.value_or("no outcome"), "welcome");
  const std::string text = log();
  const auto at = text.find("tray icon: the desktop shows no tray icons");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("tray icon:", at + 20), std::string::npos) << text;
}

}  // namespace
}  // namespace quelt

// A test host with its tray (QUELT_TEST_TRAY) on a private session bus, read
// by the tests' own tray host: the item registers, a viewer joining over
// WebTransport changes its picture and tooltip, a new tray host gets it
// again, a click starts the supervisor with `app`; without any tray host the
// host warns once and serves viewers all the same.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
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
#include "testing/xvfb.h"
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
                                  std::atomic<bool>& welcomed, const std::atomic<bool>& leave,
                                  std::string device = "Sam") {
  auto session = co_await wt::connect(io, config);
  if (!session) co_return "no session: " + session.message();
  auto control = co_await session->open_bidi();
  if (!control) co_return "no control stream";
  const std::string hello = json{{"t", "hello"}, {"token", token}, {"device", device}}.dump();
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

  void start(std::vector<std::string> more_env = {}) {
    std::vector<std::string> env = {"QUELT_TEST_TRAY=1", "QUELT_CONFIG_DIR=" + (dir.path() / "config").string(),
                                    "QUELT_MACHINE_DIR=" + (dir.path() / "etc").string(),
                                    "HOME=" + (dir.path() / "home").string(),
                                    "XDG_DATA_HOME=" + (dir.path() / "home" / "data").string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    host = std::make_unique<Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
                                 std::to_string(wt_port), "--log-dir", (dir.path() / "logs").string()},
        env);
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
        // "no one is viewing this computer" holds the words too: the viewer's line ends with them.
        signal, [](const json& j) { return j.value("tooltip", "").ends_with(" is viewing"); });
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
  // The tray may warn before the host's log is open: its output has it then.
  const auto said = [&] { return log() + host->out(); };
  ASSERT_TRUE(host->wait_for([&] { return said().find("tray icon:") != std::string::npos; }, 60s))
      << host->failure_report();
  const auto hash = cert_hash();
  ASSERT_FALSE(hash.empty()) << host->failure_report();
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  std::atomic<bool> welcomed{false}, leave{true};
  auto got = testing::run_awaitable(
      **runtime, stay((*runtime)->context(), testing::test_host_client(wt_port, hash), token(), welcomed, leave), 180s);
  EXPECT_EQ(got.value_or("no outcome"), "welcome");
  // One warning, in the log or (before the log was open) the output.
  const auto count = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("tray icon:"); at != std::string::npos; at = text.find("tray icon:", at + 1)) ++n;
    return n;
  };
  EXPECT_NE(said().find("tray icon: the desktop shows no tray icons"), std::string::npos) << said();
  EXPECT_LE(count(log()), 1u) << log();
  EXPECT_LE(count(host->out()), 1u) << host->out();
}

// A viewer of the menu test, on a thread of its own until `leave`.
struct Visitor {
  std::atomic<bool> welcomed{false}, leave{false};
  std::string outcome = "not run";
  std::unique_ptr<Runtime> runtime;
  std::thread thread;
  Visitor(uint16_t port, std::vector<uint8_t> hash, std::string token, std::string device) {
    auto built = Runtime::build(2);
    if (!built) return;
    runtime = std::move(*built);
    thread = std::thread([this, port, hash, token, device] {
      auto got = testing::run_awaitable(
          *runtime, stay(runtime->context(), testing::test_host_client(port, hash), token, welcomed, leave, device),
          180s);
      outcome = got ? *got : "no outcome";
    });
  }
  ~Visitor() {
    leave = true;
    if (thread.joinable()) thread.join();
  }
};

TEST_F(HostTray, TheMenuShowsTheStateAndItsCommandsAct) {
  // Stand-ins for the desktop's programs: each records how it was started.
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  for (const char* name : {"xdg-open", "zenity"}) {
    std::ofstream(bin / name) << "#!/bin/sh\necho \"$*\" >> '" << (dir.path() / name).string() << "'\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  const char* path = std::getenv("PATH");
  start({"PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "DISPLAY=:77"});
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(host->pid()) + "-1";
  ASSERT_TRUE(testing::wait_for_name(bus.address(), name, host->pid())) << host->failure_report();
  const std::string menu = "call " + name + " /MenuBar com.canonical.dbusmenu ";
  auto layout = [&] { return testing::busctl(bus.address(), menu + "GetLayout iias 0 10 0").value_or(""); };
  auto click = [&](int id) {
    return testing::busctl(bus.address(), menu + "Event isvu " + std::to_string(id) + " clicked s '' 0").has_value();
  };
  const std::string first = layout();
  EXPECT_NE(first.find(R"x("No one is viewing this computer" "enabled" b false)x"), std::string::npos) << first;
  EXPECT_NE(first.find(R"x(7 2 "label" s "Disconnect everyone" "enabled" b false)x"), std::string::npos) << first;
  EXPECT_EQ(first.find("Send a message"), std::string::npos) << first;

  // Ask before guests connect: flipped in settings.json.
  const auto ask = [&] {
    auto j = json::parse(slurp(dir.path() / "config" / "settings.json"), nullptr, false);
    return j.is_object() ? j.value("ask-guests", json()).dump() : std::string("none");
  };
  const std::string before = ask();
  ASSERT_TRUE(click(9));
  EXPECT_TRUE(host->wait_for([&] { return ask() != before; }, 30s)) << before << " " << host->failure_report();
  EXPECT_NE(layout().find(R"x("Ask before guests connect" "toggle-type" s "checkmark" "toggle-state" i 1)x"),
            std::string::npos);

  // Revoke all guest links: a link made by the command line goes.
  {
    Child link({"link"}, {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(),
                          "HOME=" + (dir.path() / "home").string(), "QUELT_NO_MENUBAR=1"});
    EXPECT_EQ(link.wait(), 0) << link.failure_report();
  }
  const auto links = [&] {
    auto j = json::parse(slurp(dir.path() / "config" / "access.json"), nullptr, false);
    return j.is_object() && j.contains("links") ? j["links"].size() : size_t{0};
  };
  EXPECT_EQ(links(), 1u) << slurp(dir.path() / "config" / "access.json");
  ASSERT_TRUE(click(10));
  EXPECT_TRUE(host->wait_for([&] { return log().find("revoked links from the tray (") != std::string::npos; }, 30s))
      << log();
  EXPECT_EQ(links(), 0u) << slurp(dir.path() / "config" / "access.json");

  // Two viewers; the second one chosen goes, then everyone.
  const auto hash = cert_hash();
  ASSERT_FALSE(hash.empty()) << host->failure_report();
  auto sam = std::make_unique<Visitor>(wt_port, hash, token(), "Sam");
  ASSERT_TRUE(host->wait_for([&] { return sam->welcomed.load(); }, 120s)) << sam->outcome;
  auto jo = std::make_unique<Visitor>(wt_port, hash, token(), "Jo");
  ASSERT_TRUE(host->wait_for([&] { return jo->welcomed.load(); }, 120s)) << jo->outcome;
  const std::string two = layout();
  EXPECT_NE(two.find(R"x("2 viewers (choose one to disconnect)")x"), std::string::npos) << two;
  EXPECT_NE(two.find(R"x(1000 1 "label" s "    Sam)x"), std::string::npos) << two;
  EXPECT_NE(two.find(R"x(1001 1 "label" s "    Jo)x"), std::string::npos) << two;
  ASSERT_TRUE(click(1001));
  std::string after;
  EXPECT_TRUE(host->wait_for(
      [&] {
        after = layout();
        return after.find("1 viewer (choose to disconnect)") != std::string::npos;
      },
      30s))
      << after;
  EXPECT_NE(after.find(R"x(1000 1 "label" s "    Sam)x"), std::string::npos) << after;
  // Send a message…: no prompt in test mode.
  ASSERT_TRUE(click(3));
  ASSERT_TRUE(click(7));
  EXPECT_TRUE(
      host->wait_for([&] { return layout().find("No one is viewing this computer") != std::string::npos; }, 30s));
  EXPECT_FALSE(fs::exists(dir.path() / "zenity"));

  // Connection history: the file, opened with the desktop's program.
  ASSERT_TRUE(click(11));
  const fs::path history = dir.path() / "config" / "connections.txt";
  EXPECT_TRUE(host->wait_for([&] { return slurp(dir.path() / "xdg-open") == history.string() + "\n"; }, 30s))
      << slurp(dir.path() / "xdg-open");
  EXPECT_TRUE(slurp(history).starts_with("Quelt connection history (newest last)\n\n")) << slurp(history);
  EXPECT_EQ(fs::status(history).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Quit with a viewer: it is disconnected and the host ends with 0.
  auto last = std::make_unique<Visitor>(wt_port, hash, token(), "Kim");
  ASSERT_TRUE(host->wait_for([&] { return last->welcomed.load(); }, 120s)) << last->outcome;
  ASSERT_TRUE(click(13));
  EXPECT_EQ(host->wait(60s), 0) << host->failure_report();
  const std::string said = log();
  const auto quit = said.find("quit from the tray");
  EXPECT_NE(quit, std::string::npos) << said;
  EXPECT_NE(said.find("disconnected 1 viewer(s) from the host", quit), std::string::npos) << said;
}

TEST_F(HostTray, CopyAddressPutsTheStatusAddressOnTheClipboard) {
  testing::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.reason();
  start({"DISPLAY=" + x.display()});
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(host->pid()) + "-1";
  ASSERT_TRUE(testing::wait_for_name(bus.address(), name, host->pid())) << host->failure_report();
  std::string url;
  ASSERT_TRUE(host->wait_for(
      [&] {
        auto j = json::parse(slurp(dir.path() / "config" / "status.json"), nullptr, false);
        if (j.is_object() && j.contains("url") && j["url"].is_string()) url = j["url"];
        return !url.empty();
      },
      60s))
      << host->failure_report();
  const std::string menu = "call " + name + " /MenuBar com.canonical.dbusmenu ";
  EXPECT_NE(testing::busctl(bus.address(), menu + "GetLayout iias 0 10 0")
                .value_or("")
                .find(R"x(6 1 "label" s "Copy address")x"),
            std::string::npos);
  ASSERT_TRUE(testing::busctl(bus.address(), menu + "Event isvu 6 clicked s '' 0"));
  std::string pasted;
  EXPECT_TRUE(host->wait_for(
      [&] {
        pasted = testing::command_output("DISPLAY=" + x.display() + " timeout 10 xclip -o -selection clipboard")
                     .value_or("");
        return pasted == url;
      },
      30s))
      << pasted << " vs " << url << host->failure_report();
}

}  // namespace
}  // namespace quelt

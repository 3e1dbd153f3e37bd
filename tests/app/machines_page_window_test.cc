// The computers page in a window of the app library under Xvfb, inside a
// network namespace of the test's own: a `quelt-host --test` on 8080, the
// fake `tailscale` with two peers, two computers saved in computers.json
// (one at a peer's tailnet address) and an account served by the tests'
// account service. Each computer is in one section only, and the saved one
// leaves "Opened before" for the tailnet when its peer comes online.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <map>
#include <thread>

#include "app/loops.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "fleet/assertion.h"
#include "paths/paths.h"
#include "platform/port_child_testing.h"
#include "service/service_url.h"
#include "testing/fake_tailscale.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"

namespace quelt::app::qt {
namespace {

class MachinesWindow {
 public:
  explicit MachinesWindow(QApplication& qt) {
    io_thread_ = std::thread([this] { io_.run(); });
    context_ = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background_, &notices});
    StoreSources sources = host_only_sources(io_);
    sources.tailnet = [this] { return tailnet_list_load(io_); };
    store_ = Store::create(context_->ui, background_, std::move(sources));
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    hooks.make_screen = [](const viewer::Target&) -> std::unique_ptr<OpenScreen> { return nullptr; };
    StartOptions start;
    start.page = "machines";
    auto ops = std::make_shared<JobOps>();
    ops->service_site = [] { return std::string("127.0.0.1"); };
    WindowWiring& wiring = WindowWiring::open(1, [](Action) {}, {store_, context_, ops, hooks, start});
    window_ = &wiring.window();
    root_ = &wiring.root_window();
    apply_theme(qt, Mode::light, 14);
    window_->restyle(Mode::light, 14);
    root_->restyle(Mode::light, 14);
    window_->resize(980, 900);
    window_->show();
    root_->render();
  }
  ~MachinesWindow() {
    delete window_;
    background_->stop_and_join();
    guard_.reset();
    io_.stop();
    io_thread_.join();
  }
  QueltApp& root() { return root_->root(); }
  QWidget& window() { return *window_; }
  bool has(const std::string& id) { return window_->findChild<QPushButton*>(QString::fromStdString(id)) != nullptr; }
  // How often each row title is shown in the window.
  std::map<std::string, int> titles() {
    std::map<std::string, int> out;
    for (auto* label : window_->findChildren<QLabel*>("title")) {
      if (label->isVisible()) ++out[label->text().toStdString()];
    }
    return out;
  }
  // What the window shows, for a failure's message.
  std::string shown() {
    std::string out;
    for (auto* b : window_->findChildren<QPushButton*>()) out += b->objectName().toStdString() + " ";
    for (const auto& [title, count] : titles()) out += "[" + title + "]";
    for (auto* label : window_->findChildren<QLabel*>("note")) out += "{" + label->text().toStdString() + "}";
    return out;
  }
  RecordedNotices notices;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io_);
  std::thread io_thread_;
  std::shared_ptr<JoinedBackground> background_ = make_joined_background(4);
  std::shared_ptr<AppContext> context_;
  std::shared_ptr<Store> store_;
  MainWindow* window_ = nullptr;
  RootWindow* root_ = nullptr;
};

std::string peers_status(bool studio_online) {
  return std::string(R"({"BackendState":"Running","Self":{"DNSName":"desk.tail1.ts.net.","HostName":"desk",)") +
         R"("OS":"linux","Online":true,"UserID":1},"Peer":{)" +
         R"("a":{"DNSName":"studio.tail1.ts.net.","HostName":"studio","OS":"linux","Online":)" +
         (studio_online ? "true" : "false") + R"(,"UserID":1}}})";
}

TEST(MachinesPageWindow, EachComputerOnceAndAPeerComingOnline) {
  if (auto why = testing::enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *why;
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::FakeTailscale tool;
  tool.set("status.json", peers_status(false));
  testing::ScopedEnv path("PATH", tool.bin().string() + ":/usr/bin:/bin");

  testing::PortChild service(
      ProcessCommand{.program = "node",
                     .args = {(source_root() / "tests" / "peers" / "account_service.mjs").string()},
                     .env = {{"ACCOUNT_TOKENS", "tok-9"}, {"ACCOUNT_COMPUTERS", "2"}}});
  const std::string base = "http://127.0.0.1:" + service.port();
  testing::ScopedEnv service_base("QUELT_BASE", base);

  viewer::Host host;
  host.set_http_port(8080);
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "account.json") << R"({"base":")" << base << R"(","token":"tok-9"})";
  // "Studio (saved)" is the tailnet peer studio; "lab" answers nowhere here.
  std::ofstream(host.config() / "computers.json")
      << R"j([{"id":"s1","name":"Studio (saved)","os":"linux","url":"https://studio.tail1.ts.net:8443","key":"",)j"
         R"("addrs":[],"names":[],"last":1},)"
         R"({"id":"s2","name":"lab","os":"linux","url":"https://10.0.0.9:8080","key":"","addrs":["10.0.0.9"],)"
         R"("names":[],"last":1}])";
  host.start();
  if (::testing::Test::HasFatalFailure()) return;

  static int argc = 1;
  static char name[] = "quelt-machines-page-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  MachinesWindow app(qt);

  ASSERT_TRUE(pump_until(
      [&] {
        return app.has("forget-s1") && app.has("forget-s2") && app.has("open-account-c0") &&
               app.titles().count("studio");
      },
      std::chrono::seconds(30)))
      << "the lists never came: " << app.shown();
  EXPECT_TRUE(app.has("connect-account-c0")) << "the account's address parses";
  EXPECT_FALSE(app.has("connect-saved-s2")) << "lab didn't answer";
  EXPECT_FALSE(app.has("open-account-c1")) << "an offline account computer has no buttons";
  EXPECT_TRUE(app.has("account-out-m"));
  EXPECT_FALSE(app.has("account-in-m"));
  for (const auto& [title, count] : app.titles()) EXPECT_EQ(count, 1) << title;
  EXPECT_TRUE(app.window().grab().save(QString::fromStdString((host.config() / "before.png").string())));

  // The peer comes online: within one tailnet cycle the saved computer at
  // its address leaves "Opened before" and the peer gets its Connect.
  tool.set("status.json", peers_status(true));
  const auto online_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return app.has("connect-studio.tail1.ts.net") && !app.has("forget-s1"); },
                         std::chrono::seconds(30)))
      << app.shown();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - online_at);
  std::printf("the page followed the peer in %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(app.has("forget-s2"));
  for (const auto& [title, count] : app.titles()) EXPECT_EQ(count, 1) << title;
  EXPECT_EQ(app.titles().count("Studio (saved)"), 0u);
  EXPECT_TRUE(app.window().grab().save(QString::fromStdString((host.config() / "after.png").string())));
}

}  // namespace
}  // namespace quelt::app::qt

// The computers page's pieces in a window of the app library under Xvfb,
// inside a network namespace of the test's own with a real `quelt-host
// --test` on 127.0.0.1:8080: the host's link pasted into the input and
// "open-link" opens a screen that goes Live; "connect-{dns}" of a tailnet
// peer (from the fake `tailscale`) opens a screen at its name; "wake-{dns}" sends a wake-up to the MAC that
// peers.json holds; "open-{dns}" hands the resolved address to a recording
// `xdg-open`; and "pc.lan", which doesn't resolve, says so.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/host_actions_computer.h"
#include "app/machines/machines_page.h"
#include "app/qt/remote_view.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/remote/remote_view.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "testing/fake_tailscale.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

class AppWindow {
 public:
  AppWindow(QApplication& qt) {
    io_thread_ = std::thread([this] { io_.run(); });
    context_ = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background_, &notices});
    StoreSources sources = host_only_sources(io_);
    sources.tailnet = [this] { return tailnet_list_load(io_); };
    store_ = Store::create(context_->ui, background_, std::move(sources));
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    hooks.make_screen = [this](const viewer::Target& target) -> std::unique_ptr<OpenScreen> {
      return make_remote_view(viewer::viewer_spawn(*rt_, target), context_->ui, background_, window_);
    };
    WindowParts parts{store_, context_, std::make_shared<JobOps>(), hooks, StartOptions{}};
    // A computer opened at the start is the window's child: the window is known first.
    parts.bind_window = [this](MainWindow& made, RootHooks&) { window_ = &made; };
    WindowWiring& wiring = WindowWiring::open(
        1, [](Action) {}, std::move(parts));
    root_ = &wiring.root_window();
    // The computers page as the app draws it: the link input and the tailnet rows among its sections.
    root_->root().select_page(kMachinesPage);
    apply_theme(qt, Mode::light, 14);
    window_->restyle(Mode::light, 14);
    root_->restyle(Mode::light, 14);
    window_->resize(980, 680);
    window_->show();
  }
  ~AppWindow() {
    delete window_;
    background_->stop_and_join();
    rt_.reset();
    guard_.reset();
    io_.stop();
    io_thread_.join();
  }
  QueltApp& root() { return root_->root(); }
  Store& store() { return *store_; }
  template <class W>
  W* find(const std::string& id) {
    return window_->findChild<W*>(QString::fromStdString(id));
  }
  // The page again, with the screens closed.
  void back_to_page() {
    while (root().screen_count() > 0) {
      const size_t before = root().screen_count();
      const_cast<OpenScreen&>(root().screen(0)).closed();
      pump_until([&] { return root().screen_count() < before; });
    }
  }
  ::testing::AssertionResult live(size_t screens) {
    if (!pump_until([&] { return root().screen_count() == screens; }))
      return ::testing::AssertionFailure() << root().screen_count() << " screens open";
    auto& open = dynamic_cast<QtOpenScreen&>(const_cast<OpenScreen&>(root().screen(screens - 1)));
    if (!pump_until([&] { return open.view().live(); })) return ::testing::AssertionFailure() << "never Live";
    return ::testing::AssertionSuccess();
  }
  RecordedNotices notices;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io_);
  std::thread io_thread_;
  std::unique_ptr<Runtime> rt_ = std::move(Runtime::build(2).value());
  std::shared_ptr<JoinedBackground> background_ = make_joined_background(4);
  std::shared_ptr<AppContext> context_;
  std::shared_ptr<Store> store_;
  MainWindow* window_ = nullptr;
  RootWindow* root_ = nullptr;
};

TEST(OpenLinkWindow, LinkConnectWakeBrowserAndAMissingName) {
  if (auto why = testing::enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *why;
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  testing::FakeTailscale tool;
  tool.set("status.json",
           R"({"BackendState":"Running","Self":{"DNSName":"desk.tail1.ts.net.","HostName":"desk","OS":"linux",)"
           R"("Online":true,"UserID":1},"Peer":{)"
           R"("a":{"DNSName":"studio.tail1.ts.net.","HostName":"studio","OS":"linux","Online":true,"UserID":1},)"
           R"("b":{"DNSName":"nas.tail1.ts.net.","HostName":"nas","OS":"linux","UserID":1}}})");
  // A recording xdg-open ahead of the system's, beside the fake tailscale.
  testing::TempDir bin;
  const auto opened = bin.path() / "opened";
  {
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"" << opened.string() << "\"; done\n";
  }
  ::chmod((bin.path() / "xdg-open").c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.path().string() + ":" + tool.bin().string() + ":/usr/bin:/bin");

  viewer::Host host;
  host.set_http_port(8080);
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "peers.json") << R"({"nas.tail1.ts.net":["02:00:00:00:00:02"]})";
  testing::ScopedEnv resolve("QUELT_VIEWER_RESOLVE", "studio.tail1.ts.net=127.0.0.1");
  host.start();
  if (::testing::Test::HasFatalFailure()) return;

  static int argc = 1;
  static char name[] = "quelt-open-link-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  AppWindow app(qt);
  ASSERT_TRUE(pump_until([&] { return app.find<QPushButton>("wake-nas.tail1.ts.net") != nullptr; }))
      << "the tailnet rows never came";

  // The host's link, pasted into the input.
  auto* input = app.find<QLineEdit>("add-computer-input");
  ASSERT_TRUE(input);
  const std::string link = host.address() + "/#t=" + viewer::kToken;
  input->setFocus();
  QTest::keyClicks(input, QString::fromStdString(link));
  ASSERT_EQ(app.root().input("add-computer-input")->text, link);
  app.find<QPushButton>("open-link")->click();
  ASSERT_TRUE(app.live(1)) << host.log();
  EXPECT_EQ(app.root().input("add-computer-input")->text, link) << "the input keeps its text";
  for (const auto& n : app.notices.notices) EXPECT_EQ(n.text.find(viewer::kToken), std::string::npos) << n.text;
  app.back_to_page();

  // A tailnet peer whose name is pinned to the host.
  ASSERT_TRUE(pump_until([&] { return app.find<QPushButton>("connect-studio.tail1.ts.net") != nullptr; }));
  EXPECT_EQ(app.find<QPushButton>("connect-desk.tail1.ts.net"), nullptr) << "this computer has no Connect";
  // The test host answers plain HTTP only, and a bare name is tried over
  // HTTPS: the screen opens at the peer's name and keeps trying.
  app.find<QPushButton>("connect-studio.tail1.ts.net")->click();
  ASSERT_TRUE(pump_until([&] { return app.root().screen_count() == 1; }));
  EXPECT_EQ(app.root().screen(0).target().name, "studio");
  EXPECT_EQ(app.root().screen(0).target().address, "studio.tail1.ts.net");
  EXPECT_EQ(app.root().selected_screen(), 0u);
  app.back_to_page();

  // Wake: the MAC from peers.json, sent inside this namespace.
  ASSERT_TRUE(pump_until([&] { return app.find<QPushButton>("wake-nas.tail1.ts.net") != nullptr; }));
  app.notices.notices.clear();
  app.find<QPushButton>("wake-nas.tail1.ts.net")->click();
  ASSERT_TRUE(pump_until([&] { return !app.notices.notices.empty(); }));
  EXPECT_EQ(app.notices.notices[0], (Notice{Notice::Kind::success, "Sent a wake-up (02:00:00:00:00:02)."}));

  // Browser: the peer's name resolved, then handed to xdg-open.
  app.find<QPushButton>("open-studio.tail1.ts.net")->click();
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(opened); }));
  pump_until([] { return false; }, std::chrono::seconds(1));
  // One argument, exactly what the resolver gives for the name.
  EXPECT_EQ(viewer::slurp(opened), computer_url_resolve("studio.tail1.ts.net") + "\n");

  // A name that doesn't resolve.
  app.notices.notices.clear();
  input = app.find<QLineEdit>("add-computer-input");
  input->selectAll();
  QTest::keyClicks(input, "pc.lan");
  app.find<QPushButton>("open-link")->click();
  ASSERT_TRUE(pump_until([&] { return !app.notices.notices.empty(); }));
  EXPECT_EQ(app.notices.notices[0].kind, Notice::Kind::error);
  EXPECT_EQ(app.notices.notices[0].text.rfind("Can't find pc.lan", 0), 0u) << app.notices.notices[0].text;
  EXPECT_EQ(app.root().screen_count(), 0u);
}

}  // namespace
}  // namespace quelt::app::qt

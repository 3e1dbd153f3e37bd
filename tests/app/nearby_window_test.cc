// The computers page's "On this network" for real: two computers on a link
// of their own (testing/mdns_link.h), each side with its own system bus and
// avahi daemon. B announces itself with `nearby_peer`; the app runs on A
// (in A's network namespace, on A's bus) under Xvfb. In this process the
// window lists B by name in that section, and browsing then ends with both
// of its threads joined; as `quelt-host app` the program browses and ends
// through the leak checker's exit scan cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/store_sources.h"
#include "nearby/browse.h"
#include "service/service_url.h"
#include "testing/build_program.h"
#include "testing/desktop_bus.h"
#include "testing/mdns_link.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/host/run_program.h"

namespace quelt::app::qt {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The names of a process's mDNS threads that run, sorted, each after a space.
std::string mdns_threads(const std::string& pid = "self") {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "quelt-nearby" || name == "quelt-mdns") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

// B's computer on the link: its nearby id, and its announcement running.
std::string announce_on_b(testing::MdnsLink& link, const std::string& name) {
  const fs::path peer = testing::build_program("src/nearby/nearby_peer");
  std::string id = testing::run_logged({peer.string(), "id"}, link.b.env(), link.b.dir / "id.log");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  link.run_on(link.b, {peer.string(), "announce", "8443", name}, link.b.dir / "announce.log");
  return id;
}

// The computers page over the Store's own browsing: nothing else of this
// computer's (no Tailscale, no release service, no host), so the nearby
// section is the mDNS one.
class NearbyWindow {
 public:
  explicit NearbyWindow(QApplication& qt) {
    io_thread_ = std::thread([this] { io_.run(); });
    context_ = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background_, &notices});
    StoreSources sources = host_only_sources(io_);
    const StoreSources real = store_sources_default(io_);
    sources.start_browsing = real.start_browsing;
    sources.nearby = real.nearby;
    store_ = Store::create(context_->ui, background_, std::move(sources));
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    hooks.make_screen = [](const viewer::Target&) -> std::unique_ptr<OpenScreen> { return nullptr; };
    StartOptions start;
    start.page = "machines";
    auto ops = std::make_shared<JobOps>();
    ops->service_site = [] { return std::string("127.0.0.1"); };
    SiteWork work;
    work.refresh_machines = [] {};
    WindowWiring& wiring = WindowWiring::open(1, [](Action) {}, {store_, context_, ops, hooks, start, work});
    window_ = &wiring.window();
    root_ = &wiring.root_window();
    apply_theme(qt, Mode::light, 14);
    window_->restyle(Mode::light, 14);
    root_->restyle(Mode::light, 14);
    window_->resize(980, 900);
    window_->show();
    root_->render();
  }
  // As the app's own end: the window, then the blocking work, then the Store.
  ~NearbyWindow() {
    delete window_;
    background_->stop_and_join();
    store_.reset();
    guard_.reset();
    io_.stop();
    io_thread_.join();
  }
  QWidget& window() { return *window_; }
  // The title of the row holding `button` and the heading of its section;
  // empty when the button isn't shown.
  std::pair<std::string, std::string> row_of(const std::string& button) {
    auto* b = window_->findChild<QPushButton*>(QString::fromStdString(button));
    if (b == nullptr || !b->isVisible()) return {};
    std::string title, heading;
    for (QWidget* w = b->parentWidget(); w != nullptr; w = w->parentWidget()) {
      if (title.empty()) {
        if (auto* t = w->findChild<QLabel*>("title")) title = t->text().toStdString();
      }
      if (w->objectName() == "section") {
        if (auto* h = w->findChild<QLabel*>("section-heading")) heading = h->text().toStdString();
        break;
      }
    }
    return {title, heading};
  }
  // What the window shows, for a failure's message.
  std::string shown() {
    std::string out;
    for (auto* b : window_->findChildren<QPushButton*>()) out += b->objectName().toStdString() + " ";
    for (auto* label : window_->findChildren<QLabel*>("title")) out += "[" + label->text().toStdString() + "]";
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

// Browsing starts once per process, with the first Store: this test runs in
// a process of its own, as CTest runs every test.
TEST(NearbyWindow, AComputerOnTheLinkIsListedByNameAndBrowsingEndsWithItsThreads) {
  testing::MdnsLink link;
  link.start();
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  const std::string id = announce_on_b(link, "Studio B");
  ASSERT_EQ(id.size(), 16u);

  // The server starts before the namespace is entered (see xvfb.h).
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  // From here this thread, and every thread it starts, is on A.
  testing::InNetNamespace on_a(link.a);
  ASSERT_TRUE(on_a.entered());
  testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", link.a.bus_address());
  testing::ScopedEnv config("QUELT_CONFIG_DIR", (link.a.dir / "config").string());
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  static int argc = 1;
  static char name[] = "quelt-nearby-window-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    NearbyWindow app(qt);
    const std::string connect = "connect-nearby-" + id;
    ASSERT_TRUE(pump_until([&] { return !app.row_of(connect).first.empty(); }, seconds(60)))
        << "B never showed: " << app.shown();
    EXPECT_EQ(app.row_of(connect), std::make_pair(std::string("Studio B"), std::string("ON THIS NETWORK")));
    bool told = false;
    for (auto* label : app.window().findChildren<QLabel*>("description")) {
      told |= label->text().toStdString() == "10.99.0.2 \u00b7 someone there allows it the first time";
    }
    EXPECT_TRUE(told) << "B's address and that no pass is saved for it";
    EXPECT_TRUE(app.window().grab().save(QString::fromStdString((link.dir / "nearby.png").string())));
    EXPECT_EQ(mdns_threads(), " quelt-mdns quelt-nearby");
  }

  // As the library's entry ends: both threads joined, the list empty, and
  // neither a second stop nor a late start brings anything back.
  nearby::nearby_stop_browsing();
  EXPECT_EQ(mdns_threads(), "");
  EXPECT_TRUE(nearby::nearby_list().empty());
  nearby::nearby_stop_browsing();
  nearby::nearby_start_browsing();
  EXPECT_EQ(mdns_threads(), "");
  EXPECT_TRUE(nearby::nearby_list().empty());
}

// `quelt-host app` on A, as a person starts it: it browses on A's bus (both
// threads of its library run), and closing its window ends it with status
// 0 and no word from the sanitizers, the leak checker's exit scan included.
TEST(NearbyWindow, TheAppProgramBrowsesOnTheLinkAndEndsCleanly) {
  testing::MdnsLink link;
  link.start();
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  ASSERT_EQ(announce_on_b(link, "Studio B").size(), 16u);
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::PrivateBus session{testing::PrivateBus::Stands::kSession};
  if (!session.running()) GTEST_SKIP() << session.reason();
  testing::XClient client(x.display());
  ASSERT_TRUE(client.ok());
  testing::TempDir home, runtime;
  const fs::path config = link.a.dir / "config";
  std::ofstream(config / "app-setup-done") << "";

  // The child enters A's namespace before the program starts: a system call
  // on a descriptor opened here.
  const int a_net = ::open(link.a.net_namespace().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a_net, 0);
  testing::Child app({"app"},
                     {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.path().string(),
                      "HOME=" + home.path().string(), "QUELT_CONFIG_DIR=" + config.string(), "QUELT_NO_MENUBAR=1",
                      "QUELT_APP_PAGE=machines", "DBUS_SYSTEM_BUS_ADDRESS=" + link.a.bus_address()},
                     testing::host_program(), [a_net] {
                       if (::setns(a_net, CLONE_NEWNET) != 0) ::_exit(126);
                     });
  ::close(a_net);
  const auto pid = std::to_string(app.pid());
  ASSERT_TRUE(app.wait_for([&] { return mdns_threads(pid) == " quelt-mdns quelt-nearby"; }, seconds(60)))
      << "threads:" << mdns_threads(pid) << "\n"
      << app.err();
  std::vector<xcb_window_t> windows;
  ASSERT_TRUE(app.wait_for(
      [&] {
        windows = client.windows_of(static_cast<uint32_t>(app.pid()), "Quelt");
        return windows.size() == 1;
      },
      seconds(60)))
      << app.err();
  // Time for the page to draw what B announced.
  app.wait_for([] { return false; }, seconds(3));

  client.close(windows[0]);
  EXPECT_EQ(app.wait(seconds(60)), 0) << app.err();
  EXPECT_EQ(app.err().find("Sanitizer"), std::string::npos) << app.err();
  EXPECT_EQ(app.err().find("nearby:"), std::string::npos) << "browsing went without a warning: " << app.err();
}

}  // namespace
}  // namespace quelt::app::qt

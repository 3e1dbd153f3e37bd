// The first-run wizard in a window on a real X server (Xvfb), mirroring a
// real `quelt-host --test` on the same folder. Opened on the permissions
// step, it moves to the Connect step at the Store's first status (the host
// reports both permissions), makes a week's device link for one device,
// shows it as a QR code that zbarimg reads back as the address shown, and
// the link's token lets a viewer in with control. "Done" writes the empty
// marker and shows the pages; a root view made after it opens no wizard.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <fstream>

#include "access/records.h"
#include "app/own_tasks.h"
#include "app/qt/page_view.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/setup_pages.h"
#include "app/store_sources.h"
#include "base/atomic_file.h"
#include "base/runtime.h"
#include "testing/fake_tailscale.h"
#include "testing/free_port.h"
#include "testing/io_join.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/remote/rendezvous_fixture.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(SetupWizardWindow, PermissionsMoveOnAndTheDeviceLinkLetsAViewerIn) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::TempDir shots;
  testing::RendezvousFixture rendezvous;
  testing::ScopedEnv base("QUELT_BASE", rendezvous.base_url());
  viewer::Host host({"QUELT_BASE=" + rendezvous.base_url()});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  const auto marker = host.config() / "app-setup-done";
  host.start();

  static int argc = 1;
  static char name[] = "quelt-setup-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    testing::JoinAtEnd join_at_end{io, io_thread};  // a failed assertion returns early: the thread still ends
    auto background = make_joined_background(4);
    RecordedNotices notices;
    auto context = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &notices});
    auto store = Store::create(context->ui, background, host_only_sources(io));
    auto ops = std::make_shared<const JobOps>(job_ops_default(io));
    RootWindow* root = nullptr;
    int links = 0;
    auto hooks_for = [&] {
      RootHooks hooks;
      hooks.setup_done = [&] { return std::filesystem::exists(marker); };
      hooks.write_setup_done = [&] { return write_file_atomic(marker, ""); };
      hooks.start_link = [&](SetupLinkRequest request) {
        ++links;
        spawn_setup_link_task(context, 1, setup_link_job, [&root, request](Result<MadeLink> done) {
          if (root) root->root().link_finished(request, done);
        });
      };
      return hooks;
    };
    MainWindow* window = nullptr;
    WindowWiring& wiring = WindowWiring::open(
        1, [](Action) {}, {store, context, ops, hooks_for(), StartOptions{"setup-permissions", std::nullopt}});
    window = &wiring.window();
    root = &wiring.root_window();
    apply_theme(qt, Mode::light, 14);
    window->restyle(Mode::light, 14);
    root->restyle(Mode::light, 14);
    window->resize(980, 900);
    window->show();

    auto find = [&](const char* id) { return window->findChild<QWidget*>(QString::fromUtf8(id)); };
    auto label = [&](const char* id) {
      auto* l = window->findChild<QLabel*>(QString::fromUtf8(id));
      return l ? l->text().toStdString() : std::string();
    };
    auto shown = [&](const std::string& text) {
      for (auto* l : window->findChildren<QLabel*>()) {
        if (l->isVisible() && l->text().toStdString() == text) return true;
      }
      return false;
    };
    // The wizard opens on its permissions step; the host's first status may
    // already wait in Qt's queue, so it is read before the loop turns.
    ASSERT_EQ(label("step-title"), "Let Quelt see and use this screen");

    // The host's first status: both permissions read as allowed.
    ASSERT_TRUE(pump_until([&] { return label("step-title") == "Connect your iPad or phone"; })) << host.log();
    EXPECT_EQ(label("step-eyebrow"), "STEP 2 OF 2");
    ASSERT_TRUE(pump_until([&] { return find("setup-qr") != nullptr; }))
        << (root->root().setup() && root->root().setup()->error ? *root->root().setup()->error : "") << host.log();
    EXPECT_EQ(links, 1);
    ASSERT_TRUE(root->root().setup()->link);
    const std::string url = root->root().setup()->link->url;
    EXPECT_TRUE(url.starts_with(rendezvous.base_url() + "/app/#r=")) << url;
    EXPECT_TRUE(shown(url));
    EXPECT_TRUE(
        shown("Or send it the link. It works once, on one device, from any network, and keeps that device "
              "connected for a week."));

    // The code on the screen, read back.
    pump_until([] { return false; }, std::chrono::seconds(1));
    QWidget* qr = find("setup-qr");
    const QPoint at = qr->mapTo(window, QPoint(0, 0));
    QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    shot = shot.copy(QRect(at, qr->size()).adjusted(-8, -8, 8, 8));
    shot = shot.scaled(shot.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const std::string png = (shots.path() / "setup.png").string();
    ASSERT_TRUE(shot.save(QString::fromStdString(png)));
    std::string read = run("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png + "' 2>/dev/null");
    while (!read.empty() && read.back() == '\n') read.pop_back();
    EXPECT_EQ(read, url);

    // One device, a week, full control.
    const AccessStore stored = access_read_store(host.config() / "access.json");
    ASSERT_EQ(stored.links.size(), 1u);
    EXPECT_EQ(stored.links[0].grant_secs, 604800u);
    EXPECT_EQ(stored.links[0].scope, Scope{});

    const std::string token = url.substr(url.find("&l=") + 3);
    auto runtime = std::move(Runtime::build(2).value());
    auto target = viewer::parse_target(host.address() + "#l=" + token);
    ASSERT_TRUE(target);
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(*runtime, *target));
    ASSERT_TRUE(pump_until([&] { return std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get()); }))
        << host.log();
    ASSERT_TRUE(pump_until([&] { return v->shared()->host.welcome().has_value(); }));
    EXPECT_TRUE(v->shared()->host.welcome()->perms.input);
    v.reset();

    // "Done": the empty marker, the pages.
    auto* done = window->findChild<QAbstractButton*>(QStringLiteral("finish"));
    ASSERT_TRUE(done);
    done->click();
    ASSERT_TRUE(pump_until([&] { return !root->root().setup() && window->page().isVisible(); }));
    // Written on the background, a moment after the click.
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(marker); }));
    EXPECT_EQ(std::filesystem::file_size(marker), 0u);
    EXPECT_EQ(links, 1) << "one link asked for";

    // A later start: the marker keeps the wizard shut.
    delete window;
    root = nullptr;
    auto second = std::make_unique<QueltApp>(store, context, 2, ops, hooks_for(), StartOptions{});
    auto change = [&](uint64_t id) {
      HostSnapshot s = store->snapshot();
      s.launcher_installed = false;
      s.viewers.push_back(ViewerRow{id, "x"});
      store->apply_host_state(std::move(s));
      pump_until([] { return false; }, std::chrono::seconds(1));
    };
    change(900);
    EXPECT_FALSE(second->setup());
    EXPECT_EQ(second->frame().shows, Frame::Shows::page);
    // Without the marker the same change would open it.
    auto third = std::make_unique<QueltApp>(store, context, 3, ops, hooks_for(), StartOptions{});
    std::filesystem::remove(marker);
    change(901);
    ASSERT_TRUE(third->setup());
    EXPECT_EQ(third->setup()->step, kSetupWelcome);
    third.reset();
    second.reset();

    store.reset();
    background->stop_and_join();
    guard.reset();
    io.stop();
    io_thread.join();
  }
  host.stop();
}

// Tailscale answering with HTTPS ready and the host serving its certificate's
// name: the Connect step shows that address, and no link is made.
TEST(SetupWizardWindow, TailnetHttpsShowsItsAddressAndMakesNoLink) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::FakeTailscale tailscale;
  tailscale.set("status.json", R"({"BackendState":"Running","CertDomains":["desk.tail-x.ts.net"]})");
  testing::TempDir tls;
  // Named as tailscale names them: the host takes its name from the file.
  const auto cert = tls.path() / "desk.tail-x.ts.net.crt", key = tls.path() / "desk.tail-x.ts.net.key";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
                         "/CN=desk.tail-x.ts.net -addext subjectAltName=DNS:desk.tail-x.ts.net -keyout '" +
                         key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start({"--cert", cert.string(), "--key", key.string(), "--https-port", std::to_string(testing::free_port())});

  static int argc = 1;
  static char name[] = "quelt-setup-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    testing::JoinAtEnd join_at_end{io, io_thread};  // a failed assertion returns early: the thread still ends
    auto background = make_joined_background(4);
    RecordedNotices notices;
    auto context = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &notices});
    StoreSources sources = host_only_sources(io);
    sources.tailnet = store_sources_default(io).tailnet;  // the fake tailscale's
    auto store = Store::create(context->ui, background, std::move(sources));
    auto ops = std::make_shared<const JobOps>(job_ops_default(io));
    // The wizard opens once the Store has read Tailscale and the host, as an
    // app started on a computer already on its tailnet does.
    ASSERT_TRUE(pump_until([&] {
      return store->tailnet().kind == 5 && store->has_snapshot() && store->snapshot().status.has_value();
    }));  // 5: running, with a certificate domain
    RootWindow* root = nullptr;
    int links = 0;
    RootHooks hooks;
    hooks.setup_done = [] { return false; };
    hooks.start_link = [&](SetupLinkRequest) { ++links; };
    MainWindow* window = nullptr;
    WindowWiring& wiring = WindowWiring::open(
        1, [](Action) {}, {store, context, ops, hooks, StartOptions{"setup-permissions", std::nullopt}});
    window = &wiring.window();
    root = &wiring.root_window();
    apply_theme(qt, Mode::light, 14);
    window->restyle(Mode::light, 14);
    root->restyle(Mode::light, 14);
    window->resize(980, 900);
    window->show();
    auto label = [&](const char* id) {
      auto* l = window->findChild<QLabel*>(QString::fromUtf8(id));
      return l ? l->text().toStdString() : std::string();
    };
    auto shown = [&](const std::string& text) {
      for (auto* l : window->findChildren<QLabel*>()) {
        if (l->isVisible() && l->text().toStdString() == text) return true;
      }
      return false;
    };
    ASSERT_TRUE(pump_until([&] { return label("step-title") == "Let Quelt see and use this screen"; }));
    // The Store's next change moves it on (both permissions read as allowed).
    HostSnapshot next = store->snapshot();
    next.viewers.push_back(ViewerRow{900, "x"});
    store->apply_host_state(std::move(next));
    ASSERT_TRUE(pump_until([&] { return label("step-title") == "Connect your iPad or phone"; })) << host.log();
    ASSERT_TRUE(pump_until([&] { return shown("https://desk.tail-x.ts.net/"); })) << host.log();
    EXPECT_TRUE(shown("Or open this address on any device signed in to your Tailscale."));
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("setup-qr")));
    // A second of later store changes still asks for no link.
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(links, 0);
    EXPECT_TRUE(access_read_store(host.config() / "access.json").links.empty());

    delete window;
    store.reset();
    background->stop_and_join();
    guard.reset();
    io.stop();
    io_thread.join();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt

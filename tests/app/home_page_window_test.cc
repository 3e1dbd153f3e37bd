// The home page in a window on a real X server (Xvfb), mirroring a real
// `quelt-host --test` on the same folder that asks before anyone connects.
// Served on plain http, the card says "Ready for connections" with
// "Connect a device"; its click makes the device link, whose 132 px QR code,
// read from a screenshot, is the link shown and which access.json holds for
// a week with full control. A viewer waiting shows under "Needs you" and is
// let in from there; the card turns "Live". Once the host stops, the card
// says "Quelt is off". Light and dark at 14 and 18 px are grabbed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "access/records.h"
#include "app/home_site.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "base/runtime.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/page_window.h"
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

TEST(HomePageWindow, TheCardTheDeviceLinkAWaitingViewerAndTheHostGone) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
  testing::TempDir shots;
  testing::RendezvousFixture rendezvous;
  // The link is made in this process and the host connects out: both to the fixture.
  testing::ScopedEnv base("QUELT_BASE", rendezvous.base_url());
  viewer::Host host({"QUELT_BASE=" + rendezvous.base_url()});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "app-setup-done") << "";
  std::ofstream(host.config() / "support-remote-on") << "1";
  std::ofstream(host.config() / "settings.json") << R"({"ask_everyone": true})";
  host.start();

  static int argc = 1;
  static char name[] = "quelt-home-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    PageWindowParts parts(qt);
    auto& store = parts.store;
    auto& notices = parts.notices;
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    WindowWiring& wiring = parts.open(hooks, {980, 900}, kHomePage);
    MainWindow* window = parts.window;
    RootWindow* root = parts.root;
    HomeSite& home = wiring.sites().home();

    auto find = [&](const std::string& id) { return window->findChild<QWidget*>(QString::fromStdString(id)); };
    auto button = [&](const std::string& id) {
      return window->findChild<QAbstractButton*>(QString::fromStdString(id));
    };
    auto shown = [&](const std::string& text) {
      for (auto* label : window->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().toStdString() == text) return true;
      }
      return false;
    };
    auto pill = [&](const std::string& text) {
      QWidget* p = find("home-pill");
      auto* label = p != nullptr ? p->findChild<QLabel*>(QStringLiteral("text")) : nullptr;
      return label != nullptr && label->text().toStdString() == text;
    };
    auto read_code = [&](const std::string& file) {
      pump_until([] { return false; }, std::chrono::seconds(1));
      QWidget* qr = find("home-qr");
      if (qr == nullptr) return std::string("<no code>");
      const QPoint at = qr->mapTo(window, QPoint(0, 0));
      QImage shot = window->screen()->grabWindow(window->winId()).toImage();
      shot = shot.copy(QRect(at, qr->size()).adjusted(-8, -8, 8, 8));
      shot = shot.scaled(shot.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
      const std::string png = (shots.path() / file).string();
      if (!shot.save(QString::fromStdString(png))) return std::string("<not saved>");
      std::string out = run("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png + "' 2>/dev/null");
      while (!out.empty() && out.back() == '\n') out.pop_back();
      return out;
    };

    // Served on plain http: ready on this network, no code until a link is made.
    ASSERT_TRUE(pump_until([&] { return pill("On") && shown("Ready for connections"); })) << host.log();
    EXPECT_TRUE(shown("Connect your iPad, phone or a laptop: it opens in the browser, nothing to install."));
    ASSERT_NE(button("connect-device"), nullptr);
    EXPECT_TRUE(button("connect-device")->isEnabled());
    EXPECT_EQ(find("home-qr"), nullptr);
    EXPECT_EQ(button("copy-url"), nullptr);

    // "Connect a device" as clicked.
    button("connect-device")->click();
    ASSERT_TRUE(pump_until([&] { return home.device_link().link && find("home-qr") && button("copy-device-link"); }))
        << (notices.notices.empty() ? std::string() : notices.notices.back().text) << host.log();
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_GE(notices.refreshes, 1);
    const std::string link = home.device_link().link->url;
    EXPECT_TRUE(link.starts_with(rendezvous.base_url() + "/app/#r=")) << link;
    EXPECT_TRUE(pump_until([&] { return shown(link) && shown("Scan with your iPad or phone"); }));
    EXPECT_TRUE(shown("Works on one device, within 15 minutes. Gives that device 7 days (full control)."))
        << home.device_link().link->text;
    EXPECT_EQ(find("home-qr")->width(), kHomeQrSide);
    EXPECT_EQ(find("home-qr")->height(), kHomeQrSide);
    EXPECT_EQ(read_code("link.png"), link);
    const AccessStore stored = access_read_store(host.config() / "access.json");
    ASSERT_EQ(stored.links.size(), 1u);
    EXPECT_EQ(stored.links[0].grant_secs, 604800u);
    EXPECT_EQ(stored.links[0].scope, Scope{}) << "full control, files and clipboard, no asking";
    button("copy-device-link")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
    ASSERT_FALSE(notices.notices.empty());
    EXPECT_EQ(notices.notices.back().text, "Link copied.");

    // A viewer waiting: under "Needs you", let in from there.
    auto runtime = std::move(Runtime::build(2).value());
    auto target = viewer::parse_target(host.address() + "#t=" + viewer::kToken);
    ASSERT_TRUE(target);
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(*runtime, *target));
    ASSERT_TRUE(pump_until([&] { return store->snapshot().pending.size() == 1; })) << host.log();
    const std::string request = std::to_string(store->snapshot().pending[0].id);
    ASSERT_TRUE(pump_until([&] { return button("allow-" + request) != nullptr; }));
    EXPECT_TRUE(shown("Wants to connect"));
    button("allow-" + request)->click();
    EXPECT_TRUE(pump_until([&] { return std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get()); }))
        << host.log();
    EXPECT_TRUE(pump_until([&] { return pill("Live") && shown("In use") && find("privacy") != nullptr; }))
        << host.log();
    EXPECT_EQ(find("request-" + request), nullptr);
    // The link made before stays shown beside the viewer.
    EXPECT_NE(button("copy-device-link"), nullptr);

    // Light and dark at 14 and 18 px: the code reads in each.
    struct Look {
      Mode mode;
      float rem;
      const char* file;
    };
    const Look looks[] = {{Mode::light, 14, "light-14.png"},
                          {Mode::dark, 14, "dark-14.png"},
                          {Mode::light, 18, "light-18.png"},
                          {Mode::dark, 18, "dark-18.png"}};
    QColor backgrounds[4];
    for (size_t i = 0; i < std::size(looks); ++i) {
      SCOPED_TRACE(looks[i].file);
      apply_theme(qt, looks[i].mode, looks[i].rem);
      window->restyle(looks[i].mode, looks[i].rem);
      root->restyle(looks[i].mode, looks[i].rem);
      pump_until([] { return false; }, std::chrono::seconds(1));
      const QPixmap shot = window->grab();
      ASSERT_FALSE(shot.isNull());
      EXPECT_TRUE(shot.save(QString::fromStdString((shots.path() / looks[i].file).string())));
      backgrounds[i] = shot.toImage().pixelColor(shot.width() - 4, shot.height() - 4);
      EXPECT_EQ(read_code(std::string("code-") + looks[i].file), link);
    }
    // Kept for a look when asked for.
    if (const char* keep = std::getenv("QUELT_SHOTS_DIR")) {
      std::error_code ec;
      std::filesystem::copy(
          shots.path(), keep,
          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive, ec);
    }
    EXPECT_GT(backgrounds[0].lightness(), backgrounds[1].lightness()) << "light then dark";
    EXPECT_GT(backgrounds[2].lightness(), backgrounds[3].lightness());
    apply_theme(qt, Mode::light, 14);
    window->restyle(Mode::light, 14);
    root->restyle(Mode::light, 14);

    // The host gone: the card says so and offers to turn it on.
    v.reset();
    host.stop();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(pump_until([&] { return pill("Off") && shown("Quelt is off") && button("turn-on") != nullptr; },
                           std::chrono::seconds(30)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
    std::printf("the card turned to \"Quelt is off\" %lld ms after the host stopped\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(find("home-qr"), nullptr);
    EXPECT_EQ(button("copy-device-link"), nullptr);
  }
}

}  // namespace
}  // namespace quelt::app::qt

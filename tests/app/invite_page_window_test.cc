// The Invite page in a window on a real X server (Xvfb), mirroring a real
// `quelt-host --test` on the same folder: the form set to a week, watching
// only and no files, then "Create link" as its button does. The card's QR
// code, read from a screenshot, is the address shown; access.json holds the
// link as asked; the link's token lets a viewer in watching only; its pass
// shows under "Who has access"; a second link replaces the card while the
// first device stays in. The host is served on plain http, so the links
// work from anywhere: remote access goes on (towards a rendezvous service
// of the test's own) and the support marker goes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <cstdio>
#include <fstream>

#include "access/records.h"
#include "app/activity_site.h"
#include "app/qt/root_window.h"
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

TEST(InvitePageWindow, ALinkForAWeekWatchingOnly) {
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
  host.start();

  static int argc = 1;
  static char name[] = "quelt-invite-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    PageWindowParts parts(qt);
    auto& notices = parts.notices;
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    WindowWiring& wiring = parts.open(hooks, {980, 900}, 2);
    MainWindow* window = parts.window;
    ActivitySite& site = wiring.sites().activity();

    auto find = [&](const char* id) { return window->findChild<QWidget*>(QString::fromUtf8(id)); };
    auto make = [&] { return window->findChild<QAbstractButton*>(QStringLiteral("make")); };
    ASSERT_TRUE(pump_until([&] { return make() != nullptr && make()->isEnabled(); })) << host.log();
    EXPECT_EQ(find("link-qr"), nullptr);

    // Seven days, only watching, no files: each as the person clicks it.
    auto press = [&](const char* id) {
      auto* b = window->findChild<QAbstractButton*>(QString::fromUtf8(id));
      if (b == nullptr || !b->isVisible() || !b->isEnabled()) return false;
      b->click();
      return true;
    };
    ASSERT_TRUE(pump_until([&] { return press("grant/3"); }));
    ASSERT_TRUE(pump_until([&] { return site.form().duration == 3 && press("what/1"); }));
    ASSERT_TRUE(pump_until([&] { return !site.form().control && press("more-options"); }));
    ASSERT_TRUE(pump_until([&] { return site.form().more_options && press("l-files"); }));
    ASSERT_TRUE(pump_until([&] { return !site.form().options.files && press("make"); }));
    ASSERT_TRUE(pump_until([&] { return site.form().made && !site.form().making && find("link-qr"); }))
        << (notices.notices.empty() ? std::string() : notices.notices.back().text);
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_GE(notices.refreshes, 1);
    const std::string first = site.form().made->url;
    EXPECT_TRUE(first.starts_with(rendezvous.base_url() + "/app/#r=")) << first;
    EXPECT_EQ(site.form().made->text,
              "Works on one device, within 15 minutes. Gives that device 7 days (view only, no files).");

    // The address shown, and the code on the screen, read back.
    auto shown = [&](const std::string& text) {
      for (auto* label : window->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().toStdString() == text) return true;
      }
      return false;
    };
    EXPECT_TRUE(shown(first));
    auto read_code = [&](const std::string& file) {
      pump_until([] { return false; }, std::chrono::seconds(1));
      QWidget* qr = find("link-qr");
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
    EXPECT_EQ(read_code("first.png"), first);

    const AccessStore stored = access_read_store(host.config() / "access.json");
    ASSERT_EQ(stored.links.size(), 1u);
    EXPECT_EQ(stored.links[0].grant_secs, 604800u);
    EXPECT_TRUE(stored.links[0].scope.view_only);
    EXPECT_FALSE(stored.links[0].scope.files);
    EXPECT_TRUE(std::filesystem::exists(host.config() / "remote" / "enabled"));
    EXPECT_FALSE(std::filesystem::exists(host.config() / "support-remote-on"));

    // The link's token, straight to the host over loopback.
    const std::string token = first.substr(first.find("&l=") + 3);
    auto runtime = std::move(Runtime::build(2).value());
    auto target = viewer::parse_target(host.address() + "#l=" + token);
    ASSERT_TRUE(target);
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(*runtime, *target));
    auto live = [&] { return std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get()); };
    ASSERT_TRUE(pump_until(live)) << host.log();
    ASSERT_TRUE(pump_until([&] { return v->shared()->host.welcome().has_value(); }));
    EXPECT_FALSE(v->shared()->host.welcome()->perms.input) << "watching only";
    EXPECT_FALSE(v->shared()->host.welcome()->perms.files);

    auto pass_rows = [&] {
      size_t n = 0;
      for (auto* w : window->findChildren<QWidget*>()) n += w->objectName().startsWith(QStringLiteral("pass-"));
      return n;
    };
    EXPECT_TRUE(pump_until([&] { return pass_rows() == 1; })) << host.log();
    EXPECT_NE(find("revoke-all"), nullptr);

    // A second link takes the card; the first device stays in.
    ASSERT_TRUE(pump_until([&] { return press("make"); }));
    ASSERT_TRUE(pump_until([&] { return site.form().made && site.form().made->url != first && !site.form().making; }));
    const std::string second = site.form().made->url;
    ASSERT_TRUE(pump_until([&] { return shown(second); }));
    EXPECT_FALSE(shown(first));
    EXPECT_EQ(read_code("second.png"), second);
    EXPECT_EQ(access_read_store(host.config() / "access.json").links.size(), 2u);
    EXPECT_TRUE(live());
    EXPECT_TRUE(notices.notices.empty());

    v.reset();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt

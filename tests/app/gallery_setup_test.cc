// The gallery's first-run wizard and support window. The wizard opens on
// each step as a first start would show it: the welcome, the permissions
// while no host has answered yet (Continue drawn faint), and the device
// link's QR code once the host runs (through the tests' rendezvous
// service), in light and dark.
// The support window runs over a real session in a running test host: its
// code, a helper asking to come in, the helper let in, and a new code the
// service refuses, which leaves the link, broken anywhere inside its card,
// and says why. The checks pin what the pictures showed.
#include <QLabel>
#include <QPushButton>
#include <future>
#include <tuple>

#include "app/qt/support_window.h"
#include "app/qt/theme.h"
#include "service/service_url.h"
#include "support/test_service.h"
#include "support/window_ops.h"
#include "testing/netns.h"
#include "tests/app/gallery.h"
#include "tests/host/test_host.h"
#include "tests/host/visit.h"
#include "tests/remote/rendezvous_fixture.h"

namespace quelt::app::qt {
namespace {

// The wizard's window on `step` ("setup", "setup-permissions", ...), once
// it is drawn in the look `look` names ("light-14", "dark-14").
std::unique_ptr<GalleryApp> wizard_on(QApplication& qt, const char* step, const std::string& look) {
  auto app = std::make_unique<GalleryApp>(qt, StartOptions{std::string(step), std::nullopt}, QSize(980, 900));
  const Mode mode = look.starts_with("dark") ? Mode::dark : Mode::light;
  EXPECT_TRUE(pump_until([&] { return widget_mode(app->window()) == mode; })) << look;
  return app;
}

// The mean colour of `r` in `picture`.
QColor mean_colour(const QImage& picture, QRect r) {
  int64_t red = 0, green = 0, blue = 0, n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = picture.pixel(x, y);
      red += qRed(p);
      green += qGreen(p);
      blue += qBlue(p);
      ++n;
    }
  }
  return n == 0 ? QColor() : QColor(int(red / n), int(green / n), int(blue / n));
}

// The first row's icon badge in the support window's list.
QWidget* first_badge(QWidget& window) {
  auto* list = window.findChild<QWidget*>(QStringLiteral("support-list"));
  return list == nullptr ? nullptr : list->findChild<QWidget*>(QStringLiteral("icon-badge"));
}

QString label_text(QWidget& window, const char* id) {
  auto* label = window.findChild<QLabel*>(QString::fromLatin1(id));
  return label == nullptr ? QString() : label->text();
}

TEST(GallerySetup, EveryStepInLightAndDark) {
  testing::RendezvousFixture rendezvous;
  testing::ScopedEnv base("QUELT_BASE", rendezvous.base_url());
  GalleryDesk desk(false, {"QUELT_BASE=" + rendezvous.base_url()});
  if (auto why = desk.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(desk.portal(2));
  static int argc = 1;
  static char name[] = "quelt-gallery";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  Gallery gallery;

  for (const char* look : {"light-14", "dark-14"}) {
    if (std::string(look) == "dark-14") {
      ASSERT_TRUE(desk.portal(1));
    }
    {
      auto app = wizard_on(qt, "setup", look);
      ASSERT_TRUE(pump_until([&] { return label_text(app->window(), "step-title") == "Welcome to Quelt"; }));
      ASSERT_NE(app->await("choose-install"), nullptr);
      app->settle();
      QImage shown = gallery.shot(app->window(), std::string("setup-welcome-") + look);
      // Both choices are cards of their own: drawn apart from the page behind them.
      QWidget* card = app->find("choose-install");
      const QRect r = rect_in(app->window(), *card);
      EXPECT_NE(QColor(shown.pixel(r.center().x(), r.top() + 4)), QColor(shown.pixel(r.center().x(), r.top() - 12)))
          << "the card stands out from the page";
    }
    if (std::string(look) == "light-14") {
      // No host has answered: both permissions wait, and Continue can't be pressed.
      auto app = wizard_on(qt, "setup-permissions", look);
      ASSERT_TRUE(
          pump_until([&] { return label_text(app->window(), "step-title") == "Let Quelt see and use this screen"; }));
      auto* next = app->await<QPushButton>("perm-next");
      ASSERT_NE(next, nullptr);
      EXPECT_FALSE(next->isEnabled());
      app->settle();
      QImage shown = gallery.shot(app->window(), "setup-permissions-light-14");
      // The primary fill at half strength: it reads as a button that can't be pressed.
      const QRect r = rect_in(app->window(), *next);
      EXPECT_GT(QColor(shown.pixel(r.left() + 3, r.center().y())).lightness(),
                qcolor(Mode::light, Role::primary_button).lightness() + 30);
    }
  }

  // The host answers: the link step's code for the phone.
  desk.host().start();
  for (const char* look : {"dark-14", "light-14"}) {
    if (std::string(look) == "light-14") {
      ASSERT_TRUE(desk.portal(2));
    }
    auto app = wizard_on(qt, "setup-connect", look);
    ASSERT_TRUE(pump_until([&] { return label_text(app->window(), "step-title") == "Connect your iPad or phone"; }));
    QWidget* qr = app->await("setup-qr");
    ASSERT_NE(qr, nullptr) << desk.host().log();
    app->settle();
    QImage shown = gallery.shot(app->window(), std::string("setup-connect-") + look);
    // The code is drawn dark on light in either look, as cameras read it.
    const QRect r = rect_in(app->window(), *qr);
    int dark = 0, light = 0;
    for (int y = r.top(); y < r.bottom(); y += 3) {
      for (int x = r.left(); x < r.right(); x += 3) {
        const int v = qGray(shown.pixel(x, y));
        if (v < 64) ++dark;
        if (v > 192) ++light;
      }
    }
    EXPECT_GT(dark, 50) << look;
    EXPECT_GT(light, 50) << look;
    // The link beside it shows every line, broken inside the page's column.
    auto* url = app->find<QLabel>("setup-url");
    ASSERT_NE(url, nullptr);
    EXPECT_GE(url->height() + 1, url->heightForWidth(url->width())) << url->text().toStdString();
    EXPECT_LE(rect_in(app->window(), *url).right(), rect_in(app->window(), *app->find("copy-setup-url")).left());
  }
  std::cout << "pictures in " << gallery.dir().string() << "\n";
}

TEST(GallerySupport, CodeARequestTheHelperInAndARefusedCode) {
  if (auto why = testing::enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *why;
  testing::Xvfb x("1600x1000x24");
  if (!x.ok()) GTEST_SKIP() << x.reason();
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::SupportService service;
  testing::TempDir home;
  testing::RendezvousFixture rendezvous;
  testing::AdminHost host({"QUELT_BASE=" + rendezvous.base_url(), "HOME=" + home.path().string()});
  host.start();
  if (::testing::Test::HasFatalFailure()) return;
  const std::filesystem::path config = host.config();
  testing::ScopedEnv config_env("QUELT_CONFIG_DIR", config.string());
  testing::ScopedEnv machine("QUELT_POLICY_MACHINE_FILE", (host.root() / "machine-policies.json").string());
  testing::ScopedEnv user("QUELT_POLICY_USER_FILE", (host.root() / "user-policies.json").string());
  testing::ScopedEnv base("QUELT_BASE", service.base());
  testing::ScopedEnv home_env("HOME", home.path().string());
  auto started = support::support_session_start(false);
  ASSERT_TRUE(started) << started.message();
  // Kept to the process's end, as the program keeps it: a call of the
  // window's pool may still be on its way when the test returns.
  static auto* kept = new support::SharedSupportSession{{}, std::move(*started)};
  const std::string token = *kept->session.token;

  static int argc = 1;
  static char name[] = "quelt-gallery";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  Gallery gallery;
  const std::string service_base = service_base_url();
  const std::string config_text = config.string();
  QueltSupportStart start{};
  start.size = sizeof start;
  start.config_dir = config_text.c_str();
  start.service_base = service_base.c_str();
  start.ops = support::support_window_ops(*kept);
  auto app = std::make_unique<SupportWindowApp>(qt, start);
  SupportWindow& window = app->window();
  auto settle = [] { pump_until([] { return false; }, std::chrono::milliseconds(300)); };
  auto visible_button = [&](const QString& prefix) -> QPushButton* {
    for (QPushButton* b : window.findChildren<QPushButton*>())
      if (b->objectName().startsWith(prefix) && b->isVisible()) return b;
    return nullptr;
  };

  ASSERT_TRUE(pump_until([&] { return window.isVisible() && label_text(window, "card-value") == "123 456"; }));
  ASSERT_TRUE(pump_until([&] { return window.findChild<QWidget*>(QStringLiteral("waiting")) != nullptr; }));
  settle();
  // The other looks the app has, as its pages are shown in them: set as a
  // change of the desktop's appearance sets them.
  auto look = [&](Mode mode, float rem) {
    apply_theme(qt, mode, rem);
    window.set_look(mode, rem);
    settle();
  };
  auto shoot_looks = [&](const std::string& name) {
    for (auto [mode, rem, tag] : {std::tuple{Mode::dark, 14.0f, "dark-14"}, std::tuple{Mode::dark, 18.0f, "dark-18"},
                                  std::tuple{Mode::light, 18.0f, "light-18"}}) {
      look(mode, rem);
      gallery.shot(window, name + "-" + tag);
    }
    look(Mode::light, 14);
  };
  QImage code = gallery.shot(window, "support-code-light-14");
  shoot_looks("support-code");
  ASSERT_NE(first_badge(window), nullptr);
  auto* value = window.findChild<QLabel*>(QStringLiteral("card-value"));
  EXPECT_GE(value->width(), value->sizeHint().width()) << "the code shows whole";

  auto helper = std::async(std::launch::async, [&] {
    return testing::visit_test_host(host.wt_port(), host.cert_hash(),
                                    nlohmann::json{{"t", "hello"}, {"link", token}, {"device", "helper-laptop"}}.dump(),
                                    true, true);
  });
  QPushButton* allow = nullptr;
  ASSERT_TRUE(pump_until([&] { return (allow = visible_button(QStringLiteral("allow-"))) != nullptr; })) << host.log();
  settle();
  gallery.shot(window, "support-asking-light-14");
  ASSERT_TRUE(allow->isEnabled());

  QTest::mouseClick(allow, Qt::LeftButton);
  ASSERT_TRUE(pump_until([&] { return label_text(window, "support-title") == "You're being helped"; }));
  ASSERT_NE(visible_button(QStringLiteral("end-")), nullptr);
  settle();
  QImage helped = gallery.shot(window, "support-helped-light-14");
  shoot_looks("support-helped");
  // The helper's row: its badge is drawn green where the waiting row's was grey.
  const QRect badge = rect_in(window, *first_badge(window));
  EXPECT_GT(mean_colour(helped, badge).green() - mean_colour(helped, badge).red(), 20);
  EXPECT_LT(std::abs(mean_colour(code, badge).green() - mean_colour(code, badge).red()), 10);

  QTest::mouseClick(visible_button(QStringLiteral("end-")), Qt::LeftButton);
  ASSERT_TRUE(pump_until([&] { return helper.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(40)));
  ASSERT_TRUE(pump_until([&] { return label_text(window, "support-title") == "Get help with this computer"; }));

  // The service refuses a new code: the card offers the link, the list says why.
  service.answer(503, R"({"error":"busy"})");
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("new-code")), Qt::LeftButton);
  ASSERT_TRUE(pump_until([&] { return label_text(window, "card-label") == "YOUR LINK"; }));
  settle();
  gallery.shot(window, "support-no-code-light-14");
  bool why_shown = false;
  for (auto* l : window.findChildren<QLabel*>(QStringLiteral("description")))
    why_shown = why_shown || (l->isVisible() && l->text().contains(QStringLiteral("reach the support server")));
  EXPECT_TRUE(why_shown) << "the reason for no code shows";
  auto* link = window.findChild<QLabel*>(QStringLiteral("card-value"));
  EXPECT_LE(rect_in(window, *link).right(),
            rect_in(window, *window.findChild<QWidget*>(QStringLiteral("code-card"))).right())
      << "the link stays inside its card";
  EXPECT_GE(link->height() + 1, link->heightForWidth(link->width())) << "every line of the link shows";

  window.close();
  ASSERT_TRUE(pump_until([&] { return app->ended(); }, std::chrono::seconds(60)));
  app.reset();
  std::cout << "pictures in " << gallery.dir().string() << "\n";
}

}  // namespace
}  // namespace quelt::app::qt

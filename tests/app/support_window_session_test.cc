// The app library's support window under Xvfb over a real session in a
// running `--test` host (the in-host way): a helper's request shows as a
// row, "allow-{id}" lets them in and the title turns, "end-0" cuts them off,
// "new-code" shows the service's second code and the old link admits
// nobody, and closing the window withdraws the link and turns remote access
// back off. In a network namespace of the test's own, with the tests'
// support service and rendezvous service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "access/links.h"
#include "access/records.h"
#include "app/qt/support_window.h"
#include "service/service_url.h"
#include "support/test_service.h"
#include "support/window_ops.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/host/test_host.h"
#include "tests/host/visit.h"
#include "tests/remote/rendezvous_fixture.h"

namespace quelt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QApplication& xcb_app(const std::string& display) {
  static QApplication* app = [&] {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    static int argc = 1;
    static char name[] = "quelt-support-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the window's event loop until `ready` holds.
bool pumped(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

TEST(SupportWindowSession, AllowEndRenewAndCloseInTheRunningHost) {
  if (auto why = enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *why;
  Xvfb x;
  if (!x.ok()) GTEST_SKIP() << x.reason();
  SupportService service;
  TempDir home;
  RendezvousFixture rendezvous;
  AdminHost host({"QUELT_BASE=" + rendezvous.base_url(), "HOME=" + home.path().string()});
  host.start();
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path config = host.config();
  ScopedEnv config_env("QUELT_CONFIG_DIR", config.string());
  ScopedEnv machine("QUELT_POLICY_MACHINE_FILE", (host.root() / "machine-policies.json").string());
  ScopedEnv user("QUELT_POLICY_USER_FILE", (host.root() / "user-policies.json").string());
  ScopedEnv base("QUELT_BASE", service.base());
  ScopedEnv home_env("HOME", home.path().string());

  ASSERT_TRUE(support::support_host_live()) << "the running host serves quick support";
  auto started = support::support_session_start(false);
  ASSERT_TRUE(started) << started.message();
  ASSERT_TRUE(started->links.has_value()) << "the in-host way keeps its helper links";
  // Kept to the process's end, as the program keeps it: a call of the
  // window's pool may still be on its way when the test returns.
  static auto* kept = new support::SharedSupportSession{{}, std::move(*started)};
  support::SharedSupportSession& shared = *kept;
  const std::string token = *shared.session.token;

  QApplication& application = xcb_app(x.display());
  const std::string service_base = service_base_url();
  const std::string config_text = config.string();
  QueltSupportStart start{};
  start.size = sizeof start;
  start.config_dir = config_text.c_str();
  start.service_base = service_base.c_str();
  start.ops = support::support_window_ops(shared);
  auto app = std::make_unique<app::qt::SupportWindowApp>(application, start);
  app::qt::SupportWindow& window = app->window();
  auto label = [&](const char* name) { return window.findChild<QLabel*>(QString::fromLatin1(name))->text(); };
  auto button = [&](const QString& name) { return window.findChild<QPushButton*>(name); };

  ASSERT_TRUE(pumped([&] { return window.isVisible() && label("card-value") == QStringLiteral("123 456"); }));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Quelt"));
  ASSERT_TRUE(pumped([&] {
    return button(QStringLiteral("allow-0")) == nullptr && window.findChild<QWidget*>(QStringLiteral("waiting"));
  })) << "live and waiting";

  auto helper = std::async(std::launch::async, [&] {
    return visit_test_host(host.wt_port(), host.cert_hash(),
                           nlohmann::json{{"t", "hello"}, {"link", token}, {"device", "helper-laptop"}}.dump(), true,
                           true);
  });
  QPushButton* allow = nullptr;
  ASSERT_TRUE(pumped([&] {
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
      if (b->objectName().startsWith(QStringLiteral("allow-")) && b->isVisible()) allow = b;
    }
    return allow != nullptr;
  })) << host.log();
  QTest::mouseClick(allow, Qt::LeftButton);
  ASSERT_TRUE(pumped([&] { return label("support-title") == QStringLiteral("You're being helped"); })) << host.log();
  ASSERT_NE(button(QStringLiteral("end-0")), nullptr);

  QTest::mouseClick(button(QStringLiteral("end-0")), Qt::LeftButton);
  ASSERT_TRUE(pumped([&] { return helper.wait_for(0s) == std::future_status::ready; }, 40s)) << host.log();
  const Visit visit = helper.get();
  EXPECT_TRUE(visit.welcomed());
  EXPECT_EQ(visit.closed, "access ended");
  EXPECT_TRUE(pumped([&] { return label("support-title") == QStringLiteral("Get help with this computer"); }));
  EXPECT_TRUE(access_find_link(config / "access.json", token).has_value()) << "End cuts the helpers off, not the link";

  service.answer(200, R"({"code":"654321","cancel":"c2"})");
  QTest::mouseClick(button(QStringLiteral("new-code")), Qt::LeftButton);
  ASSERT_TRUE(pumped([&] { return label("card-value") == QStringLiteral("654 321"); }));
  EXPECT_EQ(access_find_link(config / "access.json", token), std::nullopt) << "the old link admits nobody";

  window.close();
  ASSERT_TRUE(pumped([&] { return app->ended(); }, 60s));
  EXPECT_FALSE(window.isVisible());
  const auto store = access_read_store(config / "access.json");
  EXPECT_TRUE(store.links.empty());
  EXPECT_TRUE(store.passes.empty());
  EXPECT_FALSE(fs::exists(config / "support-remote-on"));
  EXPECT_FALSE(fs::exists(config / "remote" / "enabled"));
  std::vector<std::string> seen;
  for (const auto& c : service.calls()) seen.push_back(c["method"].get<std::string>() + " " + c["cancel"].dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"POST null", "DELETE \"c1\"", "POST null", "DELETE \"c2\""}));
  app.reset();
}

}  // namespace
}  // namespace quelt::testing

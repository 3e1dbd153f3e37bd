// The computers page's buttons clicked in a window of the app library under
// Xvfb, over a `quelt-host --test`, two computers saved in computers.json
// and an account served by the tests' account service: "Connect" on an
// account computer opens a screen at its web address, "Forget"
// takes the other out of computers.json and off the page, "Refresh" shows
// a computer saved since, "Sign out" empties the account's list, and "Sign
// in with a passkey" opens the login address in a recording `xdg-open`,
// waits, and lists the account's computers once the service answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/qt/root_window.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "fleet/assertion.h"
#include "paths/paths.h"
#include "platform/port_child_testing.h"
#include "service/service_url.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/page_window.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"

namespace quelt::app::qt {
namespace {

std::string saved_entry(const std::string& id, const std::string& name, const std::string& url) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","os":"linux","url":")" + url +
         R"(","key":"","addrs":[],"names":[],"last":1})";
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MachinesClicksWindow, ConnectForgetRefreshSignOutAndIn) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
  // The browser: a recorder first on PATH.
  testing::TempDir bin;
  const auto opened_file = bin.path() / "opened";
  std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened_file.string() << "'\n";
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  testing::ScopedEnv path_env("PATH", bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));

  testing::PortChild service(
      ProcessCommand{.program = "node",
                     .args = {(source_root() / "tests" / "peers" / "account_service.mjs").string()},
                     .env = {{"ACCOUNT_TOKENS", "tok-9"}, {"ACCOUNT_COMPUTERS", "2"}}});
  const std::string base = "http://127.0.0.1:" + service.port();
  testing::ScopedEnv service_base("QUELT_BASE", base);

  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "account.json") << R"({"base":")" << base << R"(","token":"tok-9"})";
  const auto computers = host.config() / "computers.json";
  // Neither answers from here: only private addresses are tried, never loopback.
  std::ofstream(computers) << "[" << saved_entry("s1", "desk", host.address()) << ","
                           << saved_entry("s2", "gone", "https://127.0.0.1:9") << "]";
  host.start();
  if (::testing::Test::HasFatalFailure()) return;

  static int argc = 1;
  static char name[] = "quelt-machines-clicks-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    PageWindowParts parts(qt);
    auto& store = parts.store;
    auto& notices = parts.notices;
    // "Forget" reloads the saved list through the Store the page draws from.
    std::vector<viewer::Target> opened;
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    hooks.make_screen = [&](const viewer::Target& target) -> std::unique_ptr<OpenScreen> {
      opened.push_back(target);
      return nullptr;
    };
    StartOptions start;
    start.page = "machines";
    auto ops = std::make_shared<JobOps>();
    ops->service_site = [] { return std::string("127.0.0.1"); };
    parts.ops = ops;
    parts.open(hooks, {980, 900}, std::nullopt, start);
    MainWindow* window = parts.window;
    RootWindow* root = parts.root;
    root->render();

    auto has = [&](const std::string& id) {
      return window->findChild<QPushButton*>(QString::fromStdString(id)) != nullptr;
    };
    auto press = [&](const std::string& id) {
      auto* b = window->findChild<QPushButton*>(QString::fromStdString(id));
      if (b == nullptr) return false;
      b->click();
      return true;
    };
    auto shown = [&] {
      std::string out;
      for (auto* b : window->findChildren<QPushButton*>()) out += b->objectName().toStdString() + " ";
      return out;
    };
    ASSERT_TRUE(pump_until([&] { return has("forget-s1") && has("forget-s2") && has("connect-account-c0"); },
                           std::chrono::seconds(30)))
        << shown() << host.log();
    EXPECT_FALSE(has("connect-saved-s2")) << "it didn't answer";

    // Connect: a new screen at the account computer's address, named as listed.
    ASSERT_TRUE(press("connect-account-c0"));
    ASSERT_EQ(opened.size(), 1u);
    const AccountComputer* c0 = nullptr;
    for (const auto& c : *store->account_computers())
      if (c.id == "c0") c0 = &c;
    ASSERT_NE(c0, nullptr);
    const auto expected = viewer::parse_target(base + "/app/#r=" + c0->key);
    ASSERT_TRUE(expected);
    EXPECT_EQ(opened[0].address, expected->address);
    EXPECT_EQ(opened[0].name, c0->name);

    // Forget: out of the file and off the page.
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(press("forget-s2"));
    ASSERT_TRUE(pump_until([&] { return !has("forget-s2"); })) << shown();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("a forgotten computer left the page after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(file_text(computers).find("\"s2\""), std::string::npos) << file_text(computers);
    EXPECT_NE(file_text(computers).find("\"s1\""), std::string::npos) << "nothing else";
    EXPECT_TRUE(has("forget-s1"));

    // Refresh: a computer saved meanwhile shows.
    std::ofstream(computers) << "[" << saved_entry("s1", "desk", host.address()) << ","
                             << saved_entry("s3", "later", "https://127.0.0.1:9") << "]";
    asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(press("refresh-machines"));
    ASSERT_TRUE(pump_until([&] { return has("forget-s3"); })) << shown();
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("a computer saved meanwhile showed after %lld ms\n", static_cast<long long>(took.count()));

    // Sign out: the account's computers go, the sign-in row comes back.
    ASSERT_TRUE(press("account-out-m"));
    EXPECT_TRUE(pump_until([&] { return !has("open-account-c0") && has("account-in-m"); })) << shown();
    EXPECT_TRUE(pump_until([&] { return !notices.notices.empty(); }));
    EXPECT_EQ(file_text(host.config() / "account.json").find("tok-9"), std::string::npos);

    // Sign in: the login address to the browser, the row waiting, then the list.
    ASSERT_TRUE(press("account-in-m"));
    EXPECT_TRUE(pump_until([&] {
      auto* again = window->findChild<QPushButton*>(QStringLiteral("account-in-m"));
      return file_text(opened_file) == "https://svc.test/login/1\n" && again != nullptr &&
             again->text() == QStringLiteral("Open the page again");
    })) << file_text(opened_file)
        << shown();
    EXPECT_TRUE(pump_until([&] { return has("open-account-c0") && !has("account-in-m"); })) << shown();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt

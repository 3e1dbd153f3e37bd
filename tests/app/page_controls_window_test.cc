// The controls of the Invite, Connected, AI agents and Settings pages
// clicked in a window on a real X server (Xvfb), mirroring a real
// `quelt-host --test` on the same folder, as a new user would: a week's watching-only link made
// from the chips, copied and put away, then "Cut off everyone…" asks first
// and only its confirm button empties access.json; a chat typed and sent
// with Enter reaches the viewer; the privacy switch reaches the host; "End
// every session" ends both viewers; "Open the full history" hands
// connections.jsonl to a recording `xdg-open`; "Pause", "Stop" and "Allow
// again" write agent-status.json and the buttons follow; on Settings, the
// logs' "Open" and "Help pages" reach the recorder with the log folder and
// the help address, "Everyone" and the Purple swatch reach settings.json,
// the token copied is read back with xclip, and "Set up again" shows the
// wizard that "Not now" closes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "access/records.h"
#include "agents/status.h"
#include "app/activity_site.h"
#include "app/qt/root_window.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "base/runtime.h"
#include "paths/paths.h"
#include "settings/store.h"
#include "state/connlog.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/page_window.h"
#include "tests/app/window_testing.h"
#include "tests/remote/rendezvous_fixture.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

bool has_notice(const RecordedNotices& sink, const std::string& text) {
  for (const auto& n : sink.notices) {
    if (n.text == text) return true;
  }
  return false;
}

std::string last_notice(const RecordedNotices& sink) {
  return sink.notices.empty() ? std::string("(none)") : sink.notices.back().text;
}

// A chat the host sent on to this viewer, among the events waiting.
bool chat_reached(viewer::Viewer& v, const std::string& text, std::vector<nlohmann::ordered_json>& seen) {
  for (auto& e : v.shared()->events.drain_json()) seen.push_back(std::move(e));
  for (const auto& e : seen) {
    if (e.value("t", "") == "chat" && e.value("text", "") == text) return true;
  }
  return false;
}

TEST(PageControlsWindow, InviteConnectedAgentsAndSettingsAsANewUserWould) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
  // The system's opener: a recorder first on PATH.
  testing::TempDir bin;
  const auto opened_file = bin.path() / "opened";
  std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened_file.string() << "'\n";
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  testing::ScopedEnv path_env("PATH", bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  auto opened = [&] {
    std::ifstream in(opened_file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  testing::RendezvousFixture rendezvous;
  testing::ScopedEnv base("QUELT_BASE", rendezvous.base_url());
  viewer::Host host({"QUELT_BASE=" + rendezvous.base_url()});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "app-setup-done") << "";
  host.start();

  static int argc = 1;
  static char name[] = "quelt-controls-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    PageWindowParts parts(qt);
    auto& store = parts.store;
    auto& sink = parts.notices;
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    WindowWiring& wiring = parts.open(hooks, {980, 900});
    MainWindow* window = parts.window;
    RootWindow* root = parts.root;
    ActivitySite& site = wiring.sites().activity();

    auto find = [&](const char* id) { return window->findChild<QWidget*>(QString::fromUtf8(id)); };
    auto button = [&](const char* id) { return window->findChild<QAbstractButton*>(QString::fromUtf8(id)); };
    auto enabled = [&](const char* id) {
      QWidget* w = find(id);
      return w != nullptr && w->isVisible() && w->isEnabled();
    };
    auto press = [&](const char* id) {
      QAbstractButton* b = button(id);
      if (b == nullptr || !b->isEnabled()) return false;
      b->click();
      return true;
    };
    ASSERT_TRUE(pump_until([&] { return store->snapshot().status.has_value(); })) << host.log();

    auto runtime = std::move(Runtime::build(2).value());
    auto owner = viewer::parse_target(host.address() + "#t=" + viewer::kToken);
    ASSERT_TRUE(owner);
    auto live = [](const std::optional<viewer::Viewer>& v) {
      return v && std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get());
    };
    // ---- Invite: "1 week", "Only watch", "Create link", "Copy", "Done". First:
    // once the owner's token has let this app's viewer in, it is the one
    // the engine offers.
    root->root().select_page(2);
    ASSERT_TRUE(pump_until([&] { return enabled("make") && button("grant/3") != nullptr; })) << host.log();
    ASSERT_TRUE(press("grant/3"));
    ASSERT_TRUE(pump_until([&] { return site.form().duration == 3 && button("what/1") != nullptr; }));
    ASSERT_TRUE(press("what/1"));
    ASSERT_TRUE(pump_until([&] { return !site.form().control && enabled("make"); }));
    ASSERT_TRUE(press("make"));
    ASSERT_TRUE(pump_until([&] { return site.form().made && !site.form().making && enabled("copy-link"); }))
        << last_notice(sink);
    const std::string url = site.form().made->url;
    ASSERT_TRUE(press("copy-link"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
    EXPECT_EQ(last_notice(sink), "Link copied.");
    ASSERT_TRUE(press("done-link"));
    EXPECT_TRUE(pump_until([&] { return find("link-qr") == nullptr && find("copy-link") == nullptr; }));
    AccessStore stored = access_read_store(host.config() / "access.json");
    ASSERT_EQ(stored.links.size(), 1u) << "\"Done\" keeps the link";
    EXPECT_EQ(stored.links[0].grant_secs, 604800u);
    EXPECT_TRUE(stored.links[0].scope.view_only);

    // A device takes the link; its pass shows with "Cut off everyone…".
    const std::string token = url.substr(url.find("&l=") + 3);
    auto guest = viewer::parse_target(host.address() + "#l=" + token);
    ASSERT_TRUE(guest);
    std::optional<viewer::Viewer> device(viewer::viewer_spawn(*runtime, *guest));
    ASSERT_TRUE(pump_until([&] { return live(device); })) << host.log();
    ASSERT_TRUE(pump_until([&] { return enabled("revoke-all"); })) << host.log();
    ASSERT_TRUE(press("revoke-all"));
    QMessageBox* prompt = nullptr;
    ASSERT_TRUE(pump_until([&] {
      for (auto* box : window->findChildren<QMessageBox*>(QStringLiteral("confirm-prompt")))
        if (box->isVisible()) prompt = box;
      return prompt != nullptr;
    }));
    EXPECT_EQ(prompt->text(), QStringLiteral("Cut off everyone?"));
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    stored = access_read_store(host.config() / "access.json");
    EXPECT_EQ(stored.links.size(), 1u) << "nothing until confirmed";
    EXPECT_EQ(stored.passes.size(), 1u);
    QAbstractButton* cut = nullptr;
    for (auto* b : prompt->buttons())
      if (b->text() == QStringLiteral("Cut off everyone")) cut = b;
    ASSERT_NE(cut, nullptr);
    cut->click();
    EXPECT_TRUE(pump_until([&] {
      const AccessStore now = access_read_store(host.config() / "access.json");
      return now.links.empty() && now.passes.empty();
    })) << last_notice(sink);
    EXPECT_TRUE(pump_until([&] { return !live(device); })) << "anyone using one is disconnected";
    device.reset();

    // ---- Connected: one viewer, a chat sent with Enter, the privacy switch.
    root->root().select_page(kConnectedPage);
    std::optional<viewer::Viewer> first(viewer::viewer_spawn(*runtime, *owner));
    ASSERT_TRUE(pump_until([&] { return live(first) && enabled("chat-input") && enabled("send"); })) << host.log();
    auto* input = window->findChild<QLineEdit*>(QStringLiteral("chat-input"));
    ASSERT_NE(input, nullptr);
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("hello from here"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(pump_until([&] { return has_notice(sink, "Sent to 1 viewer(s)."); })) << last_notice(sink);
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("chat-input"))->text(), QString()) << "emptied";
    std::vector<nlohmann::ordered_json> seen;
    EXPECT_TRUE(pump_until([&] { return chat_reached(*first, "hello from here", seen); }));

    ASSERT_TRUE(pump_until([&] { return enabled("privacy-now"); }));
    EXPECT_FALSE(button("privacy-now")->isChecked());
    ASSERT_TRUE(press("privacy-now"));
    EXPECT_TRUE(pump_until([&] {
      auto* shown = button("privacy-now");
      return store->snapshot().privacy_on && shown != nullptr && shown->isChecked();
    })) << last_notice(sink)
        << host.log();

    // A second viewer: "End every session" shows, and ends both.
    EXPECT_EQ(find("end-all"), nullptr);
    std::optional<viewer::Viewer> second(viewer::viewer_spawn(*runtime, *owner));
    ASSERT_TRUE(pump_until([&] { return live(second) && enabled("end-all"); })) << host.log();
    ASSERT_TRUE(press("end-all"));
    // Both are cut off; an owner's viewer comes back by itself, so each is
    // seen leaving, not staying away.
    bool first_left = false, second_left = false;
    EXPECT_TRUE(pump_until([&] {
      first_left = first_left || !live(first);
      second_left = second_left || !live(second);
      return first_left && second_left;
    })) << last_notice(sink);
    EXPECT_TRUE(pump_until([&] { return last_notice(sink) == "Disconnected 2 viewers."; })) << last_notice(sink);
    first.reset();
    second.reset();
    EXPECT_TRUE(pump_until([&] { return store->snapshot().viewers.empty() && find("end-all") == nullptr; }));

    // The full history: the History page, and from there connections.jsonl
    // to the system's opener.
    ASSERT_TRUE(press("open-log"));
    EXPECT_TRUE(pump_until([&] { return root->root().page() == 4; }));
    ASSERT_TRUE(pump_until([&] {
      auto* title = window->findChild<QLabel*>(QStringLiteral("page-title"));
      return title != nullptr && title->text() == QStringLiteral("History");
    }));
    ASSERT_TRUE(press("open-log"));
    EXPECT_TRUE(pump_until([&] { return opened() == connlog_path().string() + "\n"; })) << opened();

    // ---- AI agents: "Pause", then "Stop", then "Allow again".
    root->root().select_page(kAgentsPage);
    const auto flags = [&] { return agent_status_read(host.config() / "agent-status.json"); };
    auto label = [&](const char* id) {
      QAbstractButton* b = button(id);
      return b == nullptr ? std::string("(none)") : b->text().toStdString();
    };
    ASSERT_TRUE(pump_until([&] { return label("pause") == "Pause"; }));
    ASSERT_TRUE(press("pause"));
    EXPECT_TRUE(pump_until([&] { return flags().paused && label("pause") == "Resume"; }))
        << label("pause") << last_notice(sink);
    ASSERT_TRUE(press("stop"));
    EXPECT_TRUE(pump_until([&] { return flags().stopped && label("stop") == "Allow again"; }))
        << label("stop") << last_notice(sink);
    ASSERT_TRUE(press("stop"));
    EXPECT_TRUE(pump_until([&] { return !flags().stopped && label("stop") == "Stop"; }))
        << label("stop") << last_notice(sink);

    // ---- Settings: "Help pages" and the logs' "Open" to the system's opener.
    root->root().select_page(6);
    ASSERT_TRUE(pump_until([&] { return button("troubleshoot") != nullptr; }));
    ASSERT_TRUE(press("troubleshoot"));
    ASSERT_TRUE(pump_until([&] { return button("logs") != nullptr && button("docs") != nullptr; }));
    ASSERT_TRUE(press("logs"));
    ASSERT_TRUE(press("docs"));
    // The help pages of the service this computer uses (here the test's).
    const std::string docs = rendezvous.base_url() + "/docs";
    const std::string want = connlog_path().string() + "\n" + host_log_dir().string() + "\n" + docs + "\n";
    // Each opener runs on its own: in either order.
    const std::string other = connlog_path().string() + "\n" + docs + "\n" + host_log_dir().string() + "\n";
    EXPECT_TRUE(pump_until([&] { return opened() == want || opened() == other; })) << opened();

    // "Everyone" saves both keys; the Purple swatch its colour.
    ASSERT_TRUE(press("ask/2"));
    EXPECT_TRUE(pump_until([&] { return settings_load().ask_guests && settings_load().ask_everyone; }))
        << last_notice(sink);
    ASSERT_TRUE(pump_until([&] { return button("swatch1") != nullptr; }));
    ASSERT_TRUE(press("swatch1"));
    EXPECT_TRUE(pump_until([&] { return settings_load().accent == std::optional<std::string>("#a78bfa"); }));

    // "Show the token", then "Copy the token": another program reads it from the clipboard.
    ASSERT_TRUE(press("advanced"));
    ASSERT_TRUE(pump_until([&] { return button("show-token") != nullptr; }));
    ASSERT_TRUE(press("show-token"));
    ASSERT_TRUE(pump_until([&] { return button("copy-token") != nullptr; }));
    const size_t before = sink.notices.size();
    ASSERT_TRUE(press("copy-token"));
    ASSERT_EQ(sink.notices.size(), before + 1);
    EXPECT_EQ(sink.notices.back().text, "Token copied.");
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(pump_until([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    EXPECT_EQ(xclip.readAllStandardOutput().toStdString(), viewer::kToken);

    // "Start" under "Set up again" shows the wizard; "Not now" closes it.
    ASSERT_TRUE(press("setup-again"));
    ASSERT_TRUE(pump_until([&] { return button("skip-setup") != nullptr && button("skip-setup")->isVisible(); }));
    ASSERT_TRUE(press("skip-setup"));
    EXPECT_TRUE(pump_until([&] { return !root->root().setup() && button("setup-again") != nullptr; }));
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt

// The organisation page in a window on a real X server (Xvfb), over the
// configuration folder of a running `quelt-host --test`: reached from the
// settings page, a client secret typed with Enter goes to its side file, a
// rule typed in mixed case is stored trimmed and lower-cased, a SCIM token
// made twice leaves only the second valid at the host, copying it empties
// the box, and the way back opens "Advanced"; grabbed in light and dark.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <fstream>

#include "acl/rules.h"
#include "app/prefs_rows.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/settings_site.h"
#include "app/teams/teams_site.h"
#include "base/runtime.h"
#include "platform/process.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/page_window.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"

namespace quelt::app::qt {
namespace {

long count(const RecordedNotices& sink, std::string_view text) {
  return std::count_if(sink.notices.begin(), sink.notices.end(), [&](const Notice& n) { return n.text == text; });
}

// The host's answer to a SCIM list with this bearer token.
int scim_status(const std::string& base, const std::string& token) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS",
            "--max-time",
            "30",
            "-o",
            "/dev/null",
            "-w",
            "%{http_code}",
            "-H",
            "Authorization: Bearer " + token,
            base + "/scim/v2/Users"};
  auto ran = process_run(c);
  return ran ? std::atoi(ran->out.c_str()) : -1;
}

TEST(TeamsWindow, FromTheSettingsPageAndBack) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
  testing::TempDir shots;
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "app-setup-done") << "";
  host.start();

  static int argc = 1;
  static char name[] = "quelt-teams-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    PageWindowParts parts(qt);
    auto& store = parts.store;
    auto& context = parts.context;
    auto& ops = parts.ops;
    auto& sink = parts.notices;
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    hooks.commit_setting = [&](std::string_view key, std::string_view text) {
      prefs_commit_input(key, text, PrefsCommit{context, 1, ops, [&](std::string_view k, const std::string& t) {
                                                  parts.root->set_input_text(settings_input_id(k), t);
                                                }});
    };
    WindowWiring& wiring = parts.open(hooks, {980, 900}, 6);
    MainWindow* window = parts.window;
    RootWindow* root = parts.root;
    QApplication::setActiveWindow(window);

    auto button = [&](const char* id) { return window->findChild<QAbstractButton*>(QString::fromUtf8(id)); };
    auto input = [&](const char* id) { return window->findChild<QLineEdit*>(QString::fromUtf8(id)); };
    auto type_enter = [&](const char* id, const QString& text) {
      QLineEdit* field = input(id);
      if (field == nullptr) return false;
      field->setFocus();
      if (!pump_until([&] { return field->hasFocus(); }, std::chrono::seconds(10))) return false;
      QTest::keyClicks(field, text);
      QTest::keyClick(field, Qt::Key_Return);
      return true;
    };
    ASSERT_TRUE(pump_until([&] { return store->has_snapshot() && store->snapshot().status.has_value(); }))
        << host.log();

    ASSERT_TRUE(pump_until([&] { return button("advanced") != nullptr; }));
    button("advanced")->click();
    ASSERT_TRUE(pump_until([&] { return button("open-teams") != nullptr; }));
    button("open-teams")->click();
    ASSERT_TRUE(pump_until([&] { return button("back-settings") != nullptr; }));
    EXPECT_EQ(root->root().page(), kTeamsPage);

    // Blanks do nothing; a value empties the field and lands in its side file.
    ASSERT_TRUE(type_enter("setting-oidc-client-secret", QStringLiteral("   ")));
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(count(sink, "Saved."), 0);
    EXPECT_FALSE(std::filesystem::exists(host.config() / "oidc-secret"));
    input("setting-oidc-client-secret")->clear();
    ASSERT_TRUE(type_enter("setting-oidc-client-secret", QStringLiteral("hush-hush-42")));
    EXPECT_TRUE(input("setting-oidc-client-secret")->text().isEmpty()) << "emptied at the submit";
    EXPECT_TRUE(pump_until([&] { return count(sink, "Saved.") == 1; }));
    EXPECT_EQ(settings_read_oidc_secret(), std::optional<std::string>("hush-hush-42"));
    struct stat st {};
    ASSERT_EQ(::stat((host.config() / "oidc-secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(viewer::slurp(host.config() / "settings.json").find("hush-hush-42"), std::string::npos);
    EXPECT_TRUE(pump_until([&] { return store->snapshot().has_oidc_secret; }));

    // Enter on the stored text starts nothing.
    ASSERT_TRUE(type_enter("setting-oidc-issuer", QStringLiteral("https://id.example.test")));
    EXPECT_TRUE(pump_until([&] { return count(sink, "Saved.") == 2; }));
    ASSERT_TRUE(type_enter("setting-oidc-issuer", QString()));
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(count(sink, "Saved."), 2);

    // A bad matcher keeps its text; a good one is stored trimmed, lower-cased.
    ASSERT_TRUE(pump_until([&] { return input("acl-matcher-input") != nullptr; }));
    QTest::keyClicks(input("acl-matcher-input"), QStringLiteral("nobody"));
    button("add-rule")->click();
    EXPECT_TRUE(pump_until([&] { return count(sink, "nobody isn't an email, @domain, group:name or *") == 1; }));
    EXPECT_EQ(input("acl-matcher-input")->text(), QStringLiteral("nobody"));
    input("acl-matcher-input")->clear();
    root->set_input_text("acl-matcher-input", "  Ann@Example.COM  ");
    button("add-rule")->click();
    EXPECT_TRUE(pump_until([&] { return !acl_load().empty(); }));
    ASSERT_EQ(acl_load().size(), 1u);
    EXPECT_EQ(acl_load()[0].match, "ann@example.com");
    EXPECT_TRUE(pump_until([&] { return input("acl-matcher-input")->text().isEmpty(); }));

    // The command line puts a rule first after the page drew ann's at 0;
    // no turn of the loop between, so the trash clicked is still ann's and
    // removes nothing.
    ASSERT_TRUE(pump_until([&] { return button("rm-rule-0") != nullptr; }));
    const auto cli =
        testing::run_to_exit({"acl", "add", "*", "--at", "0"},
                             {"QUELT_CONFIG_DIR=" + host.config().string(), "HOME=" + shots.path().string()});
    ASSERT_EQ(cli.code, 0) << cli.err;
    const std::string before = viewer::slurp(host.config() / "acl.json");
    button("rm-rule-0")->click();
    EXPECT_TRUE(pump_until([&] { return count(sink, "that rule has already gone") == 1; }));
    EXPECT_EQ(viewer::slurp(host.config() / "acl.json"), before);

    // Two tokens: only the second is shown and only it opens the host's SCIM.
    button("scim-new")->click();
    ASSERT_TRUE(pump_until([&] { return wiring.sites().teams().holds_token(); }));
    const std::string first = settings_read_scim_token().value_or("");
    ASSERT_EQ(first.size(), 48u);
    EXPECT_TRUE(pump_until(
        [&] { return button("scim-new") && button("scim-new")->text() == QStringLiteral("Replace\u2026"); }));
    button("scim-new")->click();
    ASSERT_TRUE(pump_until([&] { return settings_read_scim_token().value_or(first) != first; }));
    const std::string second = *settings_read_scim_token();
    EXPECT_EQ(scim_status(host.address(), second), 200) << host.log();
    EXPECT_EQ(scim_status(host.address(), first), 401);

    ASSERT_TRUE(pump_until([&] { return button("copy-scim") != nullptr; }));
    button("copy-scim")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), second);
    EXPECT_TRUE(pump_until([&] { return button("copy-scim") == nullptr; }));
    EXPECT_EQ(count(sink, "Token copied."), 1);

    QColor backgrounds[2];
    const Mode modes[] = {Mode::light, Mode::dark};
    for (int i = 0; i < 2; ++i) {
      apply_theme(qt, modes[i], 14);
      window->restyle(modes[i], 14);
      root->restyle(modes[i], 14);
      pump_until([] { return false; }, std::chrono::seconds(1));
      const QPixmap shot = window->grab();
      ASSERT_FALSE(shot.isNull());
      const QString file = QString::fromStdString((shots.path() / (i == 0 ? "light.png" : "dark.png")).string());
      EXPECT_TRUE(shot.save(file));
      backgrounds[i] = shot.toImage().pixelColor(shot.width() - 4, shot.height() - 4);
    }
    EXPECT_GT(backgrounds[0].lightness(), backgrounds[1].lightness()) << "light then dark";

    button("back-settings")->click();
    EXPECT_TRUE(pump_until([&] { return root->root().page() == 6 && button("open-teams") != nullptr; }));
    EXPECT_TRUE(wiring.sites().settings().advanced_open());
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt

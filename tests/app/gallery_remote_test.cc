// The gallery's remote view: another computer opened in the window, from
// the connecting overlay and a refusal that asks for the token to the live
// screen with two displays, its panes and menus, and its end, after which
// the window's pages come back and the sidebar switches them.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>

#include "app/qt/remote_view.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"
#include "testing/free_port.h"
#include "tests/app/gallery.h"
#include "viewer/target.h"

namespace quelt::app::qt {
namespace {

remote::RemoteView* open_view(GalleryApp& app, size_t i = 0) {
  if (app.root().root().screen_count() <= i) return nullptr;
  auto* open = dynamic_cast<QtOpenScreen*>(const_cast<OpenScreen*>(&app.root().root().screen(i)));
  return open == nullptr ? nullptr : &open->view();
}

// The lowest line of a word-wrapped label sits inside it: no line is cut.
::testing::AssertionResult whole(QLabel* label) {
  if (label == nullptr) return ::testing::AssertionFailure() << "no label";
  const int needed = label->heightForWidth(label->width());
  if (label->height() + 1 < needed)
    return ::testing::AssertionFailure() << label->objectName().toStdString() << " is " << label->height()
                                         << " px high, its lines need " << needed << ": \""
                                         << label->text().toStdString() << "\"";
  return ::testing::AssertionSuccess();
}

TEST(GalleryRemote, ConnectingRefusedLivePanesMenusAndTheEnd) {
  GalleryDesk desk;
  if (auto why = desk.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(desk.portal(2));
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  testing::ScopedEnv panels("QUELT_APP_PANELS", std::nullopt);
  desk.host().start();
  static int argc = 1;
  static char name[] = "quelt-gallery-remote";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  Gallery gallery;
  {
    GalleryApp app(qt);
    ASSERT_TRUE(pump_until([&] { return app.store().has_snapshot() && app.store().snapshot().status; }));

    // Connecting: an address where nothing answers yet.
    const uint16_t nobody = testing::free_port(SOCK_STREAM);
    auto quiet = viewer::parse_target("http://127.0.0.1:" + std::to_string(nobody));
    ASSERT_TRUE(quiet);
    app.root().root().open_screen(*quiet);
    auto* text = app.await<QLabel>("connection-text");
    ASSERT_NE(text, nullptr);
    app.settle();
    gallery.shot(app.window(), "remote-connecting-light-14");
    EXPECT_TRUE(whole(text));
    ASSERT_TRUE(app.click("remote-close"));
    ASSERT_TRUE(pump_until([&] { return app.root().root().screen_count() == 0; }));

    // Refused: the host wants its token, and the overlay asks for it.
    auto bare = viewer::parse_target(desk.host().address());
    ASSERT_TRUE(bare);
    app.root().root().open_screen(*bare);
    auto* hint = app.await<QLabel>("token-hint");
    ASSERT_NE(hint, nullptr) << desk.host().log();
    app.settle();
    gallery.shot(app.window(), "remote-refused-token-light-14");
    EXPECT_TRUE(whole(app.find<QLabel>("connection-text")));
    EXPECT_TRUE(whole(hint));
    // The token typed into the overlay lets it in.
    auto* field = app.await<QLineEdit>("token-input");
    ASSERT_NE(field, nullptr);
    field->setText(QString::fromLatin1(viewer::kToken));
    ASSERT_TRUE(app.click("token-connect"));
    // The computer opens again with the token, as a view of its own.
    remote::RemoteView* view = nullptr;
    ASSERT_TRUE(pump_until([&] {
      view = open_view(app);
      return view != nullptr && view->live() && !view->layout().empty();
    })) << desk.host().log();

    // Live with both displays side by side.
    ASSERT_TRUE(pump_until([&] { return view->viewer().shared()->host.display_entries().size() == 2; }));
    ASSERT_TRUE(with_menu(app.window(), "remote-displays", [&](QMenu& menu) {
      QImage shown = menu.grab().toImage();
      shown.save(QString::fromStdString((gallery.dir() / "remote-displays-menu-light-14.png").string()));
    }));
    ASSERT_TRUE(with_menu(app.window(), "remote-displays", [&](QMenu& menu) {
      for (QAction* a : menu.actions()) {
        if (a->text().startsWith(QStringLiteral("All displays")))
          QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, menu.actionGeometry(a).center());
      }
    }));
    ASSERT_TRUE(pump_until([&] { return view->layout().size() == 2; })) << desk.host().log();
    app.settle(std::chrono::milliseconds(1500));
    gallery.shot(app.window(), "remote-live-two-displays-light-14");
    // Each tile of the strip shows its display's preview, not an empty box.
    const auto tiles = app.window().findChildren<QWidget*>(QRegularExpression(QStringLiteral("^thumb-")));
    ASSERT_EQ(tiles.size(), 2);
    for (QWidget* tile : tiles) {
      EXPECT_TRUE(pump_until([&] {
        const QColor middle = tile->grab().toImage().pixelColor(tile->width() / 2, tile->height() / 2);
        return middle.lightness() > 40;
      })) << tile->objectName().toStdString()
          << " stays dark";
    }
    auto* status = app.find<QLabel>("remote-status");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(pump_until([&] { return status->text().contains(QStringLiteral(" fps")); }));
    // One stream's rate (60 a second, give or take what a busy machine
    // bunches together), never the two added up (120).
    EXPECT_TRUE(pump_until([&] { return view->viewer().shared()->stats.get().fps > 0; }));
    EXPECT_LT(view->viewer().shared()->stats.get().fps, 90.0);

    ASSERT_TRUE(with_menu(app.window(), "remote-more", [&](QMenu& menu) {
      QImage shown = menu.grab().toImage();
      shown.save(QString::fromStdString((gallery.dir() / "remote-more-menu-light-14.png").string()));
    }));

    // The panes: chat, files, the terminal.
    ASSERT_TRUE(app.click("remote-chat"));
    ASSERT_NE(app.await("remote-chat-column"), nullptr);
    app.settle();
    gallery.shot(app.window(), "remote-chat-light-14");
    ASSERT_TRUE(app.click("remote-files"));
    ASSERT_NE(app.await("files-list"), nullptr);
    app.settle(std::chrono::milliseconds(800));
    gallery.shot(app.window(), "remote-files-light-14");
    ASSERT_TRUE(app.click("remote-term"));
    ASSERT_NE(app.await("remote-term-pane"), nullptr);
    app.settle(std::chrono::milliseconds(1500));
    gallery.shot(app.window(), "remote-terminal-light-14");

    // The live screen with the keys taken, dark and at the larger text as
    // the pages are: the status line's figures stay readable beside the hint.
    ASSERT_TRUE(app.click("remote-term"));
    ASSERT_TRUE(app.click("remote-files"));
    ASSERT_TRUE(pump_until([&] { return view->side_panel() == remote::SidePanel::none; }));
    // Taken already when the screen has the focus, as it has once shown.
    if (!pump_until([&] { return view->keys_captured(); }, std::chrono::seconds(3))) {
      ASSERT_TRUE(app.click("remote-keys"));
      ASSERT_TRUE(pump_until([&] { return view->keys_captured(); }));
    }
    auto text_bigger = [&] {
      auto* bigger = app.window().findChild<QAction*>(QStringLiteral("Bigger Text"));
      ASSERT_NE(bigger, nullptr);
      bigger->trigger();
    };
    ASSERT_TRUE(desk.portal(1));
    ASSERT_TRUE(pump_until([&] { return widget_mode(app.window()) == Mode::dark; }));
    app.settle(std::chrono::milliseconds(800));
    gallery.shot(app.window(), "remote-live-keys-dark-14");
    // What the status line shows of its figures beside the release hint, at
    // the window's first size and the usual text.
    auto delay_shown = [&] {
      const QString shown = status->fontMetrics().elidedText(status->text(), Qt::ElideRight, status->width());
      return ::testing::AssertionResult(shown.contains(QStringLiteral(" ms")))
             << "the delay shows: \"" << shown.toStdString() << "\" of \"" << status->text().toStdString() << "\"";
    };
    EXPECT_TRUE(delay_shown());
    text_bigger();
    text_bigger();
    ASSERT_TRUE(pump_until([&] { return app_rem() == 18; }));
    app.settle(std::chrono::milliseconds(800));
    gallery.shot(app.window(), "remote-live-keys-dark-18");
    ASSERT_TRUE(desk.portal(2));
    ASSERT_TRUE(pump_until([&] { return widget_mode(app.window()) == Mode::light; }));
    app.settle(std::chrono::milliseconds(800));
    gallery.shot(app.window(), "remote-live-keys-light-18");
    // The chat column at the larger text: its field's hint whole.
    ASSERT_TRUE(app.click("remote-chat"));
    ASSERT_NE(app.await("remote-chat-column"), nullptr);
    app.settle();
    gallery.shot(app.window(), "remote-chat-light-18");
    auto* chat = app.find<QLineEdit>("chat-input");
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->isVisible());
    QStyleOptionFrame chat_frame;
    chat_frame.initFrom(chat);
    const QRect text_room = chat->style()->subElementRect(QStyle::SE_LineEditContents, &chat_frame, chat);
    EXPECT_LE(chat->fontMetrics().horizontalAdvance(chat->placeholderText()), text_room.width())
        << "\"" << chat->placeholderText().toStdString() << "\" in " << text_room.width() << " px";
    ASSERT_TRUE(app.click("remote-chat"));
    ASSERT_TRUE(pump_until([&] { return view->side_panel() == remote::SidePanel::none; }));
    auto* actual = app.window().findChild<QAction*>(QStringLiteral("Actual Size"));
    ASSERT_NE(actual, nullptr);
    actual->trigger();
    ASSERT_TRUE(pump_until([&] { return app_rem() == 14; }));

    // The end: the pages come back, and the sidebar still switches them.
    ASSERT_TRUE(app.click("remote-close"));
    ASSERT_TRUE(pump_until([&] { return app.root().root().screen_count() == 0; }));
    ASSERT_TRUE(pump_until([&] { return !app.page_title().isEmpty(); })) << "a page shows after End";
    // The host lets the view go a moment after End, and the next look at
    // its state shows this computer free again.
    // The sidebar is drawn anew with each change: its word is found each time.
    auto state = [&] {
      auto* word = app.find<QLabel>("state-word");
      return word == nullptr ? QString() : word->text();
    };
    EXPECT_TRUE(pump_until([&] { return state() == QStringLiteral("Ready"); }))
        << "the sidebar still says " << state().toStdString() << " after End";
    app.settle();
    gallery.shot(app.window(), "remote-ended-light-14");
    ASSERT_TRUE(app.click("nav-Settings"));
    EXPECT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("Settings"); }));
    ASSERT_TRUE(app.click("nav-Invite"));
    EXPECT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("Invite someone"); }));
  }
  std::cout << "pictures in " << gallery.dir().string() << "\n";
}

}  // namespace
}  // namespace quelt::app::qt

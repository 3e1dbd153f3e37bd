// The gallery's pages: every page of the window over a running test host,
// reached by the clicks a person makes, in light and dark and at the text
// sizes 14 and 18. The pixel checks pin what the pictures showed: the
// swatches' colours, the text size chosen, the sidebar's lit row and the
// switches' labels.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "app/qt/theme.h"
#include "settings/store.h"
#include "tests/app/gallery.h"

namespace quelt::app::qt {
namespace {

QColor pixel(const QImage& picture, QPoint at) { return QColor(picture.pixel(at)); }

// The page's own widget, scrolled so that the control of `id` shows.
void scroll_to(GalleryApp& app, const std::string& id) {
  auto* page = app.window().findChild<QScrollArea*>();
  if (QWidget* w = app.find(id); page != nullptr && w != nullptr) page->ensureWidgetVisible(w, 0, 80);
  app.settle(std::chrono::milliseconds(100));
}

struct Shown {
  const char* nav;   // the sidebar entry clicked
  const char* name;  // the picture's name
  const char* title;
};
constexpr Shown kPages[] = {
    {"nav-Home", "home", "Home"},
    {"nav-Connected", "connected", "Connected"},
    {"nav-Invite", "invite", "Invite someone"},
    {"nav-Machines", "machines", "Machines"},
    {"nav-AI agents", "agents", "AI agents"},
    {"nav-Settings", "settings", "Settings"},
};

// Each page by its sidebar entry, and the two without one by their way in.
void shoot_pages(GalleryApp& app, Gallery& gallery, const std::string& look) {
  for (const Shown& p : kPages) {
    ASSERT_TRUE(app.click(p.nav));
    ASSERT_TRUE(pump_until([&] { return app.page_title() == QString::fromLatin1(p.title); }))
        << p.nav << " shows " << app.page_title().toStdString();
    app.settle();
    gallery.shot(app.window(), std::string("page-") + p.name + "-" + look);
  }
  // History through the Connected page's way to the full history.
  ASSERT_TRUE(app.click("nav-Connected"));
  ASSERT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("Connected"); }));
  scroll_to(app, "open-log");
  ASSERT_TRUE(app.click("open-log"));
  ASSERT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("History"); }));
  app.settle();
  gallery.shot(app.window(), "page-history-" + look);
  // Teams & SSO through Settings › Advanced.
  ASSERT_TRUE(app.click("nav-Settings"));
  ASSERT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("Settings"); }));
  scroll_to(app, "advanced");
  if (app.find("open-teams") == nullptr) {
    ASSERT_TRUE(app.click("advanced"));
  }
  ASSERT_NE(app.await("open-teams"), nullptr);
  scroll_to(app, "open-teams");
  ASSERT_TRUE(app.click("open-teams"));
  ASSERT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("Teams & SSO"); }));
  app.settle();
  gallery.shot(app.window(), "page-teams-" + look);
}

TEST(GalleryPages, EveryPageInLightAndDarkAtTwoTextSizes) {
  GalleryDesk desk;
  if (auto why = desk.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(desk.portal(2));
  desk.host().start();
  static int argc = 1;
  static char name[] = "quelt-gallery";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  Gallery gallery;
  {
    GalleryApp app(qt);
    ASSERT_TRUE(pump_until([&] { return app.store().has_snapshot() && app.store().snapshot().status; }))
        << desk.host().log();
    shoot_pages(app, gallery, "light-14");

    // Settings with both hidden sections open.
    ASSERT_TRUE(app.click("nav-Settings"));
    ASSERT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("Settings"); }));
    // Each opened unless it is already (the page keeps its sections open).
    for (auto [toggle, inside] : {std::pair{"troubleshoot", "setup-again"}, std::pair{"advanced", "open-teams"}}) {
      if (app.find(inside) != nullptr) continue;
      scroll_to(app, toggle);
      ASSERT_TRUE(app.click(toggle));
      app.settle();
    }
    ASSERT_NE(app.await("open-teams"), nullptr) << "advanced open";
    ASSERT_NE(app.await("setup-again"), nullptr) << "troubleshooting open";
    auto* page = app.window().findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    // The whole page, not only the window's height of it.
    gallery.shot(*page->widget(), "page-settings-open-light-14");
    // The Connected page while asking is on and nobody waits: its note.
    ASSERT_TRUE(settings_update_key("ask-guests", "on"));
    ASSERT_TRUE(app.click("nav-Connected"));
    auto waiting_note = [&] {
      for (auto* label : app.window().findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().startsWith(QStringLiteral("Nobody is waiting."))) return true;
      }
      return false;
    };
    ASSERT_TRUE(pump_until(waiting_note));
    app.settle();
    gallery.shot(app.window(), "page-connected-asking-light-14");
    ASSERT_TRUE(settings_update_key("ask-guests", "off"));
    ASSERT_TRUE(pump_until([&] { return !waiting_note(); }));
    ASSERT_TRUE(app.click("nav-Settings"));
    ASSERT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("Settings"); }));
    // The feedback card has no icon: no empty badge stands before its title.
    QWidget* card = app.find("feedback-input");
    ASSERT_NE(card, nullptr);
    while (card != nullptr && card->findChild<QWidget*>(QStringLiteral("texts")) == nullptr)
      card = card->parentWidget();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("icon-badge")), nullptr);

    // The appearance rows: each swatch shows its colour, the chosen one
    // ringed; the chosen text size is marked, the others not.
    scroll_to(app, "swatch0");
    QImage shown = gallery.shot(app.window(), "settings-appearance-light-14");
    const char* colours[] = {"#5cb2ff", "#a78bfa", "#f472b6", "#fb923c", "#facc15", "#4ade80"};
    for (int i = 0; i < 6; ++i) {
      QWidget* swatch = app.find("swatch" + std::to_string(i));
      ASSERT_NE(swatch, nullptr);
      const QRect r = rect_in(app.window(), *swatch);
      EXPECT_TRUE(near_colour(pixel(shown, r.center()), QColor(colours[i]), 10))
          << "swatch" << i << " centre " << pixel(shown, r.center()).name().toStdString();
    }
    const QRect blue = rect_in(app.window(), *app.find("swatch0"));
    const QRect purple = rect_in(app.window(), *app.find("swatch1"));
    // 9 px right of the centre: inside the 20 px dot's outer 2 px, the ring.
    const QColor ring = pixel(shown, blue.center() + QPoint(9, 0));
    EXPECT_FALSE(near_colour(ring, QColor(colours[0]), 30))
        << "the chosen swatch is ringed: " << ring.name().toStdString();
    EXPECT_TRUE(near_colour(pixel(shown, purple.center() + QPoint(8, 0)), QColor(colours[1]), 30))
        << "the others aren't";

    auto background_of = [&](const std::string& id) {
      const QRect r = rect_in(app.window(), *app.find(id));
      return pixel(shown, QPoint(r.left() + 3, r.center().y()));
    };
    const QColor chosen_size = background_of("text-size1");
    for (int i : {0, 2, 3, 4})
      EXPECT_NE(background_of("text-size" + std::to_string(i)), chosen_size) << "only 14 is marked, not " << i;
    EXPECT_GT(app.find("text-size4")->fontMetrics().height(), app.find("text-size0")->fontMetrics().height())
        << "the letters grow left to right";

    // The sidebar lights the page shown, "AI agents" too, whose label has a space.
    ASSERT_TRUE(app.click("nav-AI agents"));
    ASSERT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("AI agents"); }));
    app.settle();
    QImage agents = gallery.shot(app.window(), "sidebar-agents-lit-light-14");
    auto row_fill = [&](const char* id) {
      const QRect r = rect_in(app.window(), *app.find(id));
      return pixel(agents, QPoint(r.right() - 4, r.center().y()));
    };
    EXPECT_NE(row_fill("nav-AI agents"), row_fill("nav-Home")) << "the lit row's background differs";
    EXPECT_EQ(row_fill("nav-Home"), row_fill("nav-Settings"));

    // Teams & SSO: the switches under "Add rule" carry their labels beside them.
    ASSERT_TRUE(app.click("nav-Settings"));
    scroll_to(app, "open-teams");
    ASSERT_TRUE(app.click("open-teams"));
    ASSERT_TRUE(pump_until([&] { return app.page_title() == QStringLiteral("Teams & SSO"); }));
    for (auto* box : app.window().findChildren<QAbstractButton*>()) {
      if (!box->inherits("QCheckBox") || !box->isVisible()) continue;
      const QWidget* row = box->parentWidget() != nullptr ? box->parentWidget()->parentWidget() : nullptr;
      const auto* title = row != nullptr ? row->findChild<QLabel*>(QStringLiteral("title")) : nullptr;
      if (title == nullptr || title->text().isEmpty()) {
        EXPECT_FALSE(box->text().isEmpty()) << box->objectName().toStdString() << " has no words beside it";
      }
    }

    // The View menu: its items with their keys beside them.
    QMenu* view_menu = nullptr;
    for (QMenu* m : app.window().menuBar()->findChildren<QMenu*>())
      if (m->title() == QStringLiteral("View")) view_menu = m;
    ASSERT_NE(view_menu, nullptr);
    view_menu->popup(app.window().mapToGlobal(QPoint(60, 24)));
    ASSERT_TRUE(pump_until([&] { return view_menu->isVisible(); }));
    app.settle(std::chrono::milliseconds(100));
    gallery.shot(*view_menu, "menu-view-light-14");
    std::vector<std::string> items;
    for (QAction* a : view_menu->actions()) items.push_back(a->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Bigger Text\tCtrl++", "Smaller Text\tCtrl+-", "Actual Size\tCtrl+0"}));
    view_menu->close();

    // Invite with a link made: the card with its QR code, the whole link.
    ASSERT_TRUE(app.click("nav-Invite"));
    ASSERT_TRUE(app.click("make"));
    ASSERT_NE(app.await("link-qr"), nullptr) << desk.host().log();
    app.settle();
    QImage invite = gallery.shot(app.window(), "page-invite-link-light-14");
    auto* page_area = app.window().findChild<QScrollArea*>();
    ASSERT_NE(page_area, nullptr);
    EXPECT_FALSE(page_area->horizontalScrollBar()->isVisible()) << "the page doesn't scroll sideways";
    auto* link_text = app.find<QLabel>("link-url");
    ASSERT_NE(link_text, nullptr);
    EXPECT_LE(rect_in(app.window(), *link_text).right(), rect_in(app.window(), *app.find("card")).right())
        << "the link stays inside its card";
    ASSERT_TRUE(app.click("copy-link"));
    EXPECT_TRUE(pump_until([&] { return QGuiApplication::clipboard()->text() == link_text->text(); }))
        << "the whole link shows: " << link_text->text().toStdString();
    EXPECT_TRUE(link_text->text().contains(QStringLiteral("l="))) << link_text->text().toStdString();
    // Its notice: two words on one line, not broken in two.
    auto* notice = app.window().findChild<QLabel*>(QStringLiteral("notice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(pump_until([&] { return notice->isVisible(); }));
    gallery.shot(app.window(), "notice-link-copied-light-14");
    EXPECT_LT(notice->height(), 2 * notice->fontMetrics().height() + 8)
        << notice->text().toStdString() << " is " << notice->height() << " px high";
    // Gone by itself before the dark pictures.
    EXPECT_TRUE(pump_until([&] { return !notice->isVisible(); }, std::chrono::seconds(15)));

    // Dark, then the larger text: the same pages again.
    ASSERT_TRUE(desk.portal(1));
    ASSERT_TRUE(pump_until([&] { return widget_mode(app.window()) == Mode::dark; }));
    shoot_pages(app, gallery, "dark-14");
    ASSERT_TRUE(app.click("nav-Settings"));
    scroll_to(app, "text-size3");
    ASSERT_TRUE(app.click("text-size3"));
    ASSERT_TRUE(pump_until([&] { return app_rem() == 18; }));
    shoot_pages(app, gallery, "dark-18");
    ASSERT_TRUE(desk.portal(2));
    ASSERT_TRUE(pump_until([&] { return widget_mode(app.window()) == Mode::light; }));
    shoot_pages(app, gallery, "light-18");
    ASSERT_TRUE(app.click("nav-Settings"));
    scroll_to(app, "text-size1");
    ASSERT_TRUE(app.click("text-size1"));
    ASSERT_TRUE(pump_until([&] { return app_rem() == 14; }));

    // The host gone: Home says so.
    desk.host().stop();
    ASSERT_TRUE(app.click("nav-Home"));
    ASSERT_TRUE(pump_until([&] { return !app.store().snapshot().status; }, std::chrono::seconds(30)));
    app.settle(std::chrono::milliseconds(1500));
    gallery.shot(app.window(), "page-home-off-light-14");
  }
  std::cout << "pictures in " << gallery.dir().string() << "\n";
}

}  // namespace
}  // namespace quelt::app::qt

#include "app/qt/page_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/qt/choice_card.h"
#include "app/qt/test_page_view.h"

namespace quelt::app::qt {
namespace {

Page one_section(std::vector<Row> rows, std::string_view name = "Access rules") {
  Page page = page_frame("Settings", "");
  page.sections.push_back(section(name, std::move(rows)));
  return page;
}

TEST(PageView, RowHeightFollowsTheTextSize) {
  for (float rem : {14.f, 18.f}) {
    SCOPED_TRACE(rem);
    View v(rem);
    Row row = setting_row("Name", "", {toggle("t", "Name", true)});
    row.id = "row-name";
    v.show(one_section({row}));
    QWidget* shown = v.find("row-name");
    ASSERT_NE(shown, nullptr);
    EXPECT_GE(shown->height(), static_cast<int>(52.0 / 14 * rem));
    EXPECT_LE(shown->height(), static_cast<int>(52.0 / 14 * rem) + 2) << "a one-line row stays at its minimum";
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("description")), nullptr) << "an empty description is left out";
  }
}

TEST(PageView, SectionHeadingNoteAndHairlines) {
  View v;
  Row managed = setting_row("Ask", setting_note_managed("Ask before connecting.", true), {});
  v.show(one_section({managed, setting_row("B", "b", {}), setting_row("C", "c", {})}));
  auto* heading = v.find<QLabel>("section-heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), QStringLiteral("ACCESS RULES"));
  auto* note = v.find<QLabel>("description");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), QStringLiteral("Ask before connecting. Managed by your organization."));
  EXPECT_EQ(v.view.findChildren<QFrame*>(QStringLiteral("hairline")).size(), 2) << "three rows, two lines";

  v.show(one_section({setting_row("Only", "", {})}, ""));
  EXPECT_EQ(v.find("section-heading"), nullptr);
  EXPECT_EQ(v.view.findChildren<QFrame*>(QStringLiteral("hairline")).size(), 0);
  auto* description = v.find<QLabel>("page-description");
  ASSERT_NE(description, nullptr) << "the page's description line stays when empty";
}

TEST(PageView, CountBadgeRoundOrWide) {
  View v;
  v.show(one_section({setting_row(
      "Waiting", "",
      {count_badge("seven", 7, Role::primary, Role::white), count_badge("many", 1234, Role::primary, Role::white)})}));
  auto* seven = v.find<QLabel>("seven");
  auto* many = v.find<QLabel>("many");
  ASSERT_TRUE(seven && many);
  EXPECT_GE(seven->width(), seven->height()) << "a circle at least";
  EXPECT_LE(seven->width(), seven->height() + 4);
  EXPECT_GT(many->width(), many->height() + 8) << "widened to fit 1234";
}

TEST(PageView, ClicksComeBackAsIdAndValueAndTheChosenChipDoesNothing) {
  View v;
  auto page = [](bool guests) {
    return one_section(
        {setting_row("Ask before connecting", "",
                     {choice("ask", {choice_option("0", "Never", !guests), choice_option("1", "Guests", guests)}),
                      toggle("remote", "Remote", false), button("save", "Save")})});
  };
  v.show(page(false));
  QTest::mouseClick(v.find<QPushButton>("ask/0"), Qt::LeftButton);
  EXPECT_TRUE(v.clicks.empty()) << "the chosen option takes no action";
  QTest::mouseClick(v.find<QPushButton>("ask/1"), Qt::LeftButton);
  QTest::mouseClick(v.find<QCheckBox>("remote"), Qt::LeftButton);
  QTest::mouseClick(v.find<QPushButton>("save"), Qt::LeftButton);
  EXPECT_EQ(v.clicks, (std::vector<Click>{{"ask", "1"}, {"remote", "on"}, {"save", ""}}));
  v.clicks.clear();
  v.show(page(true));
  QTest::mouseClick(v.find<QPushButton>("ask/1"), Qt::LeftButton);
  QTest::mouseClick(v.find<QPushButton>("ask/0"), Qt::LeftButton);
  EXPECT_EQ(v.clicks, (std::vector<Click>{{"ask", "0"}}));
}

// A text size chosen far down the page redraws it larger: the control just
// clicked is still in view, not whatever now lies at the old offset.
TEST(PageView, ANewTextSizeKeepsTheClickedControlInView) {
  View v;
  std::vector<Row> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(setting_row("Row " + std::to_string(i), "What it does", {}));
  rows.push_back(setting_row("Text size", "", {button("bigger", "Bigger")}));
  const Page page = one_section(std::move(rows));
  v.show(page);
  v.view.ensureWidgetVisible(v.find("bigger"));
  QApplication::processEvents();
  const auto in_view = [&] {
    QWidget* control = v.find("bigger");
    if (control == nullptr) return false;
    const QRect at(control->mapTo(v.view.viewport(), QPoint(0, 0)), control->size());
    return v.view.viewport()->rect().contains(at);
  };
  ASSERT_TRUE(in_view());
  QTest::mouseClick(v.find<QPushButton>("bigger"), Qt::LeftButton);
  ASSERT_EQ(v.clicks, (std::vector<Click>{{"bigger", ""}}));
  v.view.set_look(Mode::light, 20);
  v.show(page);
  EXPECT_TRUE(in_view());
}

TEST(PageView, InputsKeepTheirWidgetTextAndFocusAcrossRenders) {
  View v;
  auto page = [](std::string title) {
    return one_section({setting_row(std::move(title), "", {text_input("name", "first", "e.g. office")})});
  };
  v.show(page("Name"));
  auto* edit = v.find<QLineEdit>("name");
  ASSERT_NE(edit, nullptr);
  v.view.activateWindow();
  edit->setFocus();
  edit->setText("typed");
  v.show(page("Computer name"));
  EXPECT_EQ(v.find<QLineEdit>("name"), edit) << "the same widget";
  EXPECT_EQ(edit->text(), QStringLiteral("typed"));
  EXPECT_TRUE(edit->hasFocus() || QApplication::focusWidget() == edit);
  EXPECT_EQ(v.find<QLabel>("title")->text(), QStringLiteral("Computer name"));
  v.show(page_frame("Empty", ""));
  EXPECT_EQ(v.find("name"), nullptr) << "a control no longer shown goes";
}

TEST(PageView, TheSamePageInTheSameLookIsNotMadeAgain) {
  View v;
  const Page shown = one_section({setting_row("Name", "first", {})});
  v.show(shown);
  QPointer<QWidget> content = v.view.widget();
  QPointer<QLabel> title = v.find<QLabel>("title");
  ASSERT_TRUE(content && title);
  v.show(shown);
  v.view.rerender();
  EXPECT_EQ(v.view.widget(), content.data()) << "an unchanged page keeps its widgets";

  v.view.set_look(Mode::dark, 14);
  v.view.rerender();
  QApplication::processEvents();
  EXPECT_NE(v.view.widget(), content.data()) << "a new look is drawn";
  EXPECT_TRUE(content.isNull()) << "and the old content goes";
  content = v.view.widget();

  Page changed = shown;
  changed.sections[0].rows[0].description = "second";
  v.show(changed);
  EXPECT_NE(v.view.widget(), content.data()) << "a changed page is drawn";
  auto* description = v.find<QLabel>("description");
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->text(), QStringLiteral("second"));
}

// A step: its bar and eyebrow over the title, its rows without a card, a
// choice card that clicks anywhere, a loader before its caption, and the
// buttons at the end: the lesser flat, the primary at half strength while
// it can't be pressed.
TEST(PageView, AStepDrawsItsOwnFrameAndHandsBackItsClicks) {
  View v;
  auto step = [](bool ready) {
    Page page = page_frame("Pick one", "Either will do.");
    Control waiting = caption("Waiting\u2026");
    waiting.icon = "loader-circle";
    page.sections = {card({choice_row("pick", "hand", "This one", "It is the first."),
                           icon_row("monitor", Role::primary, "Screen", "", {group({waiting})})})};
    Control go = button("go", "Continue", Style::primary);
    go.enabled = ready;
    page.step = StepFrame{1, false, "STEP 1 OF 2", {button("later", "Not now", Style::ghost), go}};
    return page;
  };
  v.show(step(true));
  ASSERT_NE(v.find("step-progress"), nullptr);
  EXPECT_EQ(v.find("step-progress")->property("lit").toInt(), 1);
  EXPECT_EQ(v.find<QLabel>("step-eyebrow")->text(), QStringLiteral("STEP 1 OF 2"));
  EXPECT_EQ(v.find<QLabel>("step-title")->text(), QStringLiteral("Pick one"));
  EXPECT_EQ(v.find("page-header"), nullptr) << "no page frame";
  EXPECT_EQ(v.find("card"), nullptr) << "the rows stand without a card";
  auto* loader = v.find<QLabel>("icon");
  ASSERT_NE(loader, nullptr);
  EXPECT_FALSE(loader->pixmap().isNull()) << "the caption's icon is drawn";
  EXPECT_TRUE(v.find<QPushButton>("later")->isFlat());
  EXPECT_FALSE(v.find<QPushButton>("go")->isFlat());

  auto* pick = v.find<ChoiceCard>("pick");
  ASSERT_NE(pick, nullptr);
  QTest::mouseClick(pick, Qt::LeftButton, {}, QPoint(pick->width() - 8, pick->height() / 2));
  QTest::mouseClick(v.find<QPushButton>("go"), Qt::LeftButton);
  EXPECT_EQ(v.clicks, (std::vector<Click>{{"pick", ""}, {"go", ""}}));

  auto fill = [&v] {
    auto* go = v.find<QPushButton>("go");
    return v.view.grab().toImage().pixelColor(go->mapTo(&v.view, QPoint(3, go->height() / 2)));
  };
  const QColor ready = fill();
  v.clicks.clear();
  v.show(step(false));
  QTest::mouseClick(v.find<QPushButton>("go"), Qt::LeftButton);
  EXPECT_TRUE(v.clicks.empty()) << "a disabled Continue does nothing";
  const QColor waits = fill();
  EXPECT_GT(waits.lightness(), ready.lightness() + 30) << "drawn fainter when it can't be pressed";
}

}  // namespace
}  // namespace quelt::app::qt

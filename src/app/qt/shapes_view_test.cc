// The row families and the choice chips as the one renderer draws them.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "app/page_shapes.h"
#include "app/qt/test_page_view.h"

namespace quelt::app::qt {
namespace {

void show_rows(View& v, std::vector<Row> rows) {
  Page page = page_frame("Shapes", "");
  page.sections.push_back(section("Rows", std::move(rows)));
  v.show(page);
}

// Every control kind a setting row or an icon row holds, in the same layout:
// at least its minimum height, the control box at the row's right end.
TEST(ShapesView, EveryRowOfAFamilyHasTheSameLayout) {
  const struct {
    const char* name;
    Control control;
  } kinds[] = {
      {"switch", toggle("c-switch", "On", true)},
      {"masked input", text_input("c-secret", "", "token", true)},
      {"button", button("c-button", "Open")},
      {"container", group({button("c-a", "A"), button("c-b", "B")})},
      {"chips", chips("c-chips", {"Never", "Guests", "Everyone"}, 1)},
      {"text", mono_text("quelt-host app")},
  };
  for (float rem : {14.f, 18.f}) {
    for (bool icon : {false, true}) {
      for (const auto& k : kinds) {
        SCOPED_TRACE(std::string(k.name) + (icon ? " in an icon row at " : " in a setting row at ") +
                     std::to_string(rem));
        View v(rem);
        Row row =
            icon ? button_row("shield", std::nullopt, "Title", "", {k.control}) : setting_row("Title", "", {k.control});
        row.id = "the-row";
        show_rows(v, {row});
        QWidget* shown = v.find("the-row");
        ASSERT_NE(shown, nullptr);
        const int minimum = icon ? static_cast<int>(4 * rem) : static_cast<int>(52.0 / 14 * rem);
        EXPECT_GE(shown->height(), minimum);
        EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("icon-badge")) != nullptr, icon);
        QWidget* controls = shown->findChild<QWidget*>(QStringLiteral("controls"));
        ASSERT_NE(controls, nullptr);
        const int right = controls->mapTo(shown, QPoint(controls->width(), 0)).x();
        EXPECT_GE(right, shown->width() - static_cast<int>(std::ceil(rem)) - 1) << "the controls end the row";
        EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Title"));
      }
    }
  }
}

TEST(ShapesView, ChipsHandBackTheIndexAndTheSelectedOrInactiveDoNothing) {
  View v;
  auto rows = [](size_t selected, bool inactive) {
    return std::vector<Row>{chip_row("grant", "For", {"30 min", "1 hour", "1 day", "1 week", "30 days"}, selected),
                            chip_row("what", "They can", {"Use it", "Only watch"}, 0, inactive)};
  };
  show_rows(v, rows(0, true));
  auto* week = v.find<QPushButton>("grant/3");
  ASSERT_NE(week, nullptr);
  EXPECT_EQ(week->text(), QStringLiteral("1 week"));
  QTest::mouseClick(v.find<QPushButton>("grant/0"), Qt::LeftButton);
  EXPECT_TRUE(v.clicks.empty()) << "the selected chip takes no action";
  QTest::mouseClick(v.find<QPushButton>("what/1"), Qt::LeftButton);
  EXPECT_TRUE(v.clicks.empty()) << "an inactive set takes no action";
  QTest::mouseClick(week, Qt::LeftButton);
  EXPECT_EQ(v.clicks, (std::vector<Click>{{"grant", "3"}}));

  v.clicks.clear();
  show_rows(v, rows(3, false));
  EXPECT_EQ(v.find<QPushButton>("grant/3"), week) << "the same chip from one render to the next";
  QTest::mouseClick(week, Qt::LeftButton);
  QTest::mouseClick(v.find<QPushButton>("grant/0"), Qt::LeftButton);
  QTest::mouseClick(v.find<QPushButton>("what/1"), Qt::LeftButton);
  EXPECT_EQ(v.clicks, (std::vector<Click>{{"grant", "0"}, {"what", "1"}}));

  // The selected chip looks apart from the others.
  QImage selected = week->grab().toImage(), other = v.find<QPushButton>("grant/1")->grab().toImage();
  const QPoint inside(selected.width() / 2, 2);
  EXPECT_NE(selected.pixelColor(inside), other.pixelColor(QPoint(other.width() / 2, 2)));
}

}  // namespace
}  // namespace quelt::app::qt

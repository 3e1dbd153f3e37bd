#include "app/page_shapes.h"

#include <gtest/gtest.h>

namespace quelt::app {
namespace {

TEST(PageShapes, ChipsMarkTheSelectedIndex) {
  const struct {
    size_t selected;
    bool inactive;
    std::vector<bool> chosen;
  } cases[] = {
      {0, false, {true, false, false}},
      {2, true, {false, false, true}},
      {3, false, {false, false, false}},  // past the end: none marked
  };
  for (const auto& c : cases) {
    Control set = chips("grant", {"30 min", "1 hour", "1 day"}, c.selected, c.inactive);
    EXPECT_EQ(set.kind, ControlKind::chips);
    EXPECT_EQ(set.enabled, !c.inactive);
    ASSERT_EQ(set.options.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(set.options[i].id, std::to_string(i)) << "the click hands back the index";
      EXPECT_EQ(set.options[i].chosen, c.chosen[i]) << c.selected << " " << i;
    }
    EXPECT_EQ(set.options[1].label, "1 hour");
  }
  Row row = chip_row("what", "They can", {"Use it", "Only watch"}, 1);
  EXPECT_EQ(row.title, "They can");
  EXPECT_EQ(row.id, "row-what");
  ASSERT_EQ(row.controls.size(), 1u);
  EXPECT_EQ(row.controls[0].id, "what");
}

TEST(PageShapes, ButtonRowsTakeTheStatusColourWhereGiven) {
  Row given = button_row("shield", Role::danger, "Firewall", "Blocked", {button("fix", "Fix")});
  EXPECT_EQ(given.kind, RowKind::icon);
  EXPECT_EQ(given.tint, Role::danger);
  EXPECT_EQ(given.icon, "shield");
  Row plain = button_row("link", std::nullopt, "Guest link", "", {button("copy", "Copy"), button("end", "End")});
  EXPECT_EQ(plain.tint, Role::primary);
  EXPECT_EQ(plain.controls.size(), 2u);
}

}  // namespace
}  // namespace quelt::app

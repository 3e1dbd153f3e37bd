#include "app/page.h"

#include <gtest/gtest.h>

namespace quelt::app {
namespace {

TEST(PageBuilders, SectionHeadingsInCapitals) {
  EXPECT_EQ(section("Access rules", {}).heading, "ACCESS RULES");
  EXPECT_EQ(section("Straße", {}).heading, "STRASSE") << "full Unicode upper-casing";
  EXPECT_EQ(section("", {}).heading, "");
  EXPECT_EQ(card({}).heading, "");
}

TEST(PageBuilders, ManagedNote) {
  EXPECT_EQ(setting_note_managed("Ask first.", true), "Ask first. Managed by your organization.");
  EXPECT_EQ(setting_note_managed("Ask first.", false), "Ask first.");
  EXPECT_EQ(setting_note_managed("", true), " Managed by your organization.");
}

TEST(PageBuilders, DisclosureIconFollowsTheFlag) {
  EXPECT_EQ(disclosure_button("more", "More", true).icon, "chevron-down");
  EXPECT_EQ(disclosure_button("more", "More", false).icon, "chevron-right");
}

TEST(PageBuilders, RowsKeepTheirShape) {
  Row row = icon_row("shield", Role::success, "Firewall", "", {toggle("fw", "Firewall", true)});
  EXPECT_EQ(row.kind, RowKind::icon);
  EXPECT_EQ(row.tint, Role::success);
  ASSERT_EQ(row.controls.size(), 1u);
  EXPECT_EQ(row.controls[0].state, "on");
  EXPECT_EQ(count_badge("n", 1234, Role::primary, Role::white).label, "1234");
  Control chosen = choice("ask", {choice_option("0", "Never", false), choice_option("1", "Guests", true)}, false);
  EXPECT_FALSE(chosen.enabled);
  EXPECT_TRUE(chosen.options[1].chosen);
}

}  // namespace
}  // namespace quelt::app

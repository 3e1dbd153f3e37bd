#include "app/choice_controls.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/text_size.h"
#include "settings/store.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

std::vector<std::string> selected_ids(const std::vector<Control>& controls) {
  std::vector<std::string> out;
  for (const auto& c : controls) {
    if (c.state == "selected") out.push_back(c.id);
  }
  return out;
}

TEST(ChoiceControls, TextSizesSelectOnlyAnExactMatch) {
  const std::pair<float, std::vector<std::string>> cases[] = {
      {14, {"text-size1"}}, {15, {}}, {12, {"text-size0"}}, {20, {"text-size4"}}, {24, {}}};
  for (const auto& [size, want] : cases) EXPECT_EQ(selected_ids(text_size_options(size)), want) << size;
  const auto options = text_size_options(14);
  ASSERT_EQ(options.size(), 5u);
  EXPECT_EQ(options[0].tooltip, "Small text");
  EXPECT_EQ(options[4].tooltip, "Largest text");
  EXPECT_EQ(options[2].label, "A");
  EXPECT_DOUBLE_EQ(text_size_letter_rem(0), 0.62);
  EXPECT_NEAR(text_size_letter_rem(4), 1.06, 1e-9);
  EXPECT_EQ(text_size_of("text-size3"), 18.0f);
  EXPECT_EQ(text_size_of("text-size5"), std::nullopt);
  EXPECT_EQ(text_size_of("text-size"), std::nullopt);
}

TEST(ChoiceControls, AClickOnASizeWritesItToAppJson) {
  testing::ConfigEnv env;
  TextSizeStore sizes(env.config() / "app.json");
  const auto size = text_size_of("text-size3");
  ASSERT_TRUE(size);
  sizes.save(*size);
  EXPECT_EQ(env.read("app.json").find("\"textSize\": 18") != std::string::npos ||
                env.read("app.json").find("\"textSize\":18") != std::string::npos,
            true)
      << env.read("app.json");
  EXPECT_EQ(TextSizeStore(env.config() / "app.json").load(), 18.0f);
}

TEST(ChoiceControls, SwatchesRingTheSettingAndBlueClearsIt) {
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt, {"swatch0"}}, {"", {"swatch0"}}, {"#a78bfa", {"swatch1"}},
      {"#A78BFA", {"swatch1"}},    {"#123456", {}},   {"#4ade80", {"swatch5"}},
  };
  for (const auto& [accent, want] : cases) {
    EXPECT_EQ(selected_ids(accent_swatches(accent)), want) << accent.value_or("unset");
  }
  EXPECT_EQ(accent_swatches(std::nullopt)[0].tooltip, "Blue highlight");

  testing::ConfigEnv env;
  boost::asio::io_context io;
  const JobOps ops = job_ops_default(io);
  ASSERT_TRUE(settings_update_key("accent", "#f472b6"));
  auto blue = swatch_job("swatch0");
  ASSERT_TRUE(blue);
  ASSERT_TRUE(job_run(*blue, ops));
  EXPECT_FALSE(settings_load().accent) << "Blue is the default: nothing is stored";
  auto orange = swatch_job("swatch3");
  ASSERT_TRUE(job_run(*orange, ops));
  EXPECT_EQ(settings_load().accent, "#fb923c");
  EXPECT_EQ(swatch_job("swatch6"), std::nullopt);

  // As `quelt-host config accent` stores it.
  ASSERT_TRUE(settings_update_key("accent", "#A78BFA"));
  EXPECT_EQ(settings_load().accent, "#a78bfa");
  EXPECT_EQ(accent_selected(settings_load().accent), 1u);
}

TEST(ChoiceControls, PermissionStateAndToggles) {
  auto allowed = permission_state(true, true);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->kind, ControlKind::status_label);
  EXPECT_EQ(allowed->label, "Allowed");
  EXPECT_EQ(allowed->colour, Role::success);
  auto waiting = permission_state(false, true);
  ASSERT_TRUE(waiting);
  ASSERT_EQ(waiting->children.size(), 1u);
  EXPECT_EQ(waiting->children[0].label, "Waiting\u2026");
  EXPECT_EQ(waiting->children[0].icon, "loader-circle");
  EXPECT_FALSE(permission_state(false, false));

  const Control open = section_toggle("advanced", "Advanced", true);
  EXPECT_EQ(open.icon, "chevron-down");
  EXPECT_EQ(open.state, "open");
  EXPECT_EQ(section_toggle("troubleshoot", "Troubleshooting", false).icon, "chevron-right");
}

}  // namespace
}  // namespace quelt::app

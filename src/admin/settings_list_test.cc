#include <gtest/gtest.h>

#include "admin/state.h"
#include "json/traits.h"
#include "settings/settings.h"

namespace quelt::admin {
namespace {

TEST(AdminSettings, EachRowInOrderAndEmptyWhenItCantBeRead) {
  Settings s;
  s.ask_guests = true;
  const std::vector<SettingKey> keys = {
      {"ask-guests", "asks first"},
      {"no-such-key", "a row the settings can't read"},
      {"ask-guests", "again"},
  };
  EXPECT_EQ(json::value_to_json(admin_settings_fold(s, keys)),
            R"([{"key":"ask-guests","value":"on","help":"asks first"},)"
            R"({"key":"no-such-key","value":"","help":"a row the settings can't read"},)"
            R"({"key":"ask-guests","value":"on","help":"again"}])");
  EXPECT_EQ(json::value_to_json(admin_settings_fold(s, {})), "[]");
  // The real table: one row per key, every value readable.
  const std::vector<SettingRow> all = admin_settings_fold(Settings{}, setting_keys());
  ASSERT_EQ(all.size(), setting_keys().size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].key, std::string(setting_keys()[i].key));
}

}  // namespace
}  // namespace quelt::admin

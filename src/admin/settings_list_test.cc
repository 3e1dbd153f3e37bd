#include <gtest/gtest.h>

#include <filesystem>

#include "admin/actions.h"
#include "admin/state.h"
#include "json/traits.h"
#include "settings/settings.h"
#include "testing/config_env.h"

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

namespace quelt::admin {
namespace {

// A value the setting refuses is the request's fault (400); a save this
// computer can't make, or a damaged settings file, is its own (500).
TEST(AdminSettingsPut, RefusalsAre400AndTheSavesFailures500) {
  testing::ConfigEnv env;
  struct Case {
    const char* file;  // settings.json before, null: none
    const char* key;
    const char* value;
    int status;
  } cases[] = {
      {nullptr, "ask-guests", "on", 200},
      {nullptr, "ask-guests", "sometimes", 400},
      {R"({"name": "cut off)", "ask-guests", "on", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    std::filesystem::remove(env.config() / "settings.json");
    if (c.file) env.write_config("settings.json", c.file);
    EXPECT_EQ(admin_settings_put(messages::http::SettingReq{c.key, c.value}).status, c.status);
  }
}

}  // namespace
}  // namespace quelt::admin

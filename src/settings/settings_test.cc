#include "settings/settings.h"

#include <gtest/gtest.h>

#include "settings/test_env.h"

namespace quelt {
namespace {

using testing::SettingsEnv;

const char kDefaultFile[] = R"({
  "ask_guests": false,
  "ask_everyone": false,
  "tailnet_members": false,
  "nearby_off": false,
  "account_open_off": false,
  "record": false,
  "recordings_dir": null,
  "privacy": false,
  "hevc": false,
  "lid_awake": false,
  "agent_shell": false,
  "forward_ports": [],
  "bind": [],
  "name": null,
  "accent": null,
  "relay": null,
  "allowed_hosts": [],
  "allowed_origins": [],
  "oidc_issuer": null,
  "oidc_client_id": null,
  "oidc_allow": [],
  "oidc_view_only": false,
  "posture_tailnet_tags": [],
  "posture_os": [],
  "posture_min_browser": 0,
  "posture_passkey_uv": false,
  "ldap_url": null,
  "ldap_user_dn": null,
  "ldap_base_dn": null,
  "ldap_user_filter": null,
  "ldap_bind_dn": null,
  "ldap_group_attr": null
})";

TEST(SettingsJson, DefaultsAreWrittenWithAll32KeysInOrder) {
  auto text = settings_to_json(Settings{});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, kDefaultFile);
}

TEST(SettingsJson, ListsOnePerLineAndValuesRoundTrip) {
  Settings s;
  s.forward_ports = {3000, 65535};
  s.bind = {"127.0.0.1", "::1"};
  s.name = "Desk \u00e9";
  s.recordings_dir = "/v/rec";
  s.posture_min_browser = 4294967295u;
  s.oidc_view_only = true;
  auto text = settings_to_json(s);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("  \"forward_ports\": [\n    3000,\n    65535\n  ],\n"), std::string::npos) << *text;
  auto back = settings_from_json(*text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, s);
}

TEST(SettingsJson, ReadsKeysInAnyOrderIgnoresUnknownAndNullIsAbsent) {
  auto s = settings_from_json(" \r\n{\"hevc\": true, \"colour\": [1, {}], \"name\": null, \"ask_guests\": true}\t\n");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(s->hevc);
  EXPECT_TRUE(s->ask_guests);
  EXPECT_FALSE(s->name);
  EXPECT_EQ(*settings_from_json("{}"), Settings{});
}

TEST(SettingsJson, InvalidFilesAreRefusedWhole) {
  const char* cases[] = {
      R"({"hevc": "true"})",
      R"({"bind": null})",
      R"({"bind": [1]})",
      R"({"posture_min_browser": -1})",
      R"({"posture_min_browser": 4294967296})",
      R"({"posture_min_browser": 1.0})",
      R"({"forward_ports": [80, 65536]})",
      R"({"forward_ports": null})",
      R"({"name": 5})",
      R"({"recordings_dir": false})",
      R"({"hevc": true, "hevc": false})",
      "{} // comment",
      "\xEF\xBB\xBF{}",
      "[]",
      "{",
  };
  for (const char* c : cases) EXPECT_FALSE(settings_from_json(c).ok()) << c;
}

TEST(SettingsReadFile, FallsBackToTheDefaultsSilently) {
  SettingsEnv env;
  EXPECT_EQ(settings_read_file(), Settings{});
  EXPECT_EQ(settings_read_stored().state, StoredSettings::State::kMissing);
  env.write_settings(R"({"hevc": true, "hevc": true})");
  EXPECT_EQ(settings_read_file(), Settings{});
  EXPECT_EQ(settings_read_stored().state, StoredSettings::State::kInvalid);
  env.write_settings(R"({"hevc": true})");
  EXPECT_TRUE(settings_read_file().hevc);
  EXPECT_EQ(settings_path(), env.config() / "settings.json");
}

TEST(DefaultRecordingsDir, UsesTheFieldOrVideosInTheHomeFolder) {
  testing::ScopedEnv profile("USERPROFILE", std::nullopt);
  Settings s;
  {
    testing::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(default_recordings_dir(s), std::filesystem::path("/home/someone/Videos/Quelt"));
  }
  {
    testing::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(default_recordings_dir(s), std::filesystem::path("Videos/Quelt"));
  }
  s.recordings_dir = "/rec";
  EXPECT_EQ(default_recordings_dir(s), std::filesystem::path("/rec"));
}

}  // namespace
}  // namespace quelt

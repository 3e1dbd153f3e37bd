#include "settings/store.h"
#include "testing/log_capture.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <functional>

#include <sstream>

#include "settings/keys.h"
#include "settings/test_env.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::run_child;
using testing::SettingsEnv;
using testing::wait_child;

using testing::LogCapture;

TEST(SettingsLoad, PoliciesForceTheirSettings) {
  SettingsEnv env;
  env.write_settings(R"({"privacy": false, "relay": "https://mine.example", "ask_everyone": true})");
  env.machine_policy(R"({"PrivacyScreen": 1, "Relay": "https://corp.example/", "Clipboard": 0})");
  env.user_policy(R"({"AskEveryone": "off", "PrivacyScreen": 0})");
  Settings s = settings_load();
  EXPECT_TRUE(s.privacy);  // machine beats user
  EXPECT_EQ(s.relay, "https://corp.example");
  EXPECT_FALSE(s.ask_everyone);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SettingsLoad, AnUnusableFileIsReportedOnceAndAgainWhenItChanges) {
  SettingsEnv env;
  LogCapture log;
  const std::string warning = "couldn't be used";
  env.write_settings("{not json");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(settings_load().privacy);
  EXPECT_EQ(count_of(log.text(), warning), 1u) << log.text();

  env.write_settings(R"({"privacy": "yes please"})");
  for (int i = 0; i < 5; ++i) (void)settings_load();
  EXPECT_EQ(count_of(log.text(), warning), 2u) << log.text();

  // Usable again, then broken again: a new streak, reported again.
  env.write_settings(R"({"privacy": true})");
  EXPECT_TRUE(settings_load().privacy);
  env.write_settings("{not json");
  (void)settings_load();
  (void)settings_load();
  EXPECT_EQ(count_of(log.text(), warning), 3u) << log.text();
}

TEST(SettingsSave, APinnedValueIsNeverWrittenTheFileKeepsItsOwn) {
  SettingsEnv env;
  env.write_settings(R"({"privacy": false, "relay": "https://mine.example"})");
  env.machine_policy(R"({"PrivacyScreen": 1, "Relay": "https://corp.example"})");
  Settings s = settings_load();
  ASSERT_TRUE(settings_set(s, "hevc", "on").ok());
  ASSERT_TRUE(settings_save(s).ok());
  Settings on_disk = settings_read_file();
  EXPECT_FALSE(on_disk.privacy);
  EXPECT_EQ(on_disk.relay, "https://mine.example");
  EXPECT_TRUE(on_disk.hevc);
  EXPECT_TRUE(s.privacy);  // the given record is unchanged
}

TEST(SettingsSave, CreatesTheFolderAndWritesTheWholeFile) {
  SettingsEnv env;
  Settings s;
  s.name = "Desk";
  ASSERT_TRUE(settings_save(s).ok());
  EXPECT_EQ(env.read("settings.json"), *settings_to_json(s));
  EXPECT_FALSE(fs::exists(env.config() / "settings.tmp"));
  struct stat st {};
  ::stat(env.config().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A damaged file runs the host on the safe side, however the owner had it,
// and no change writes over it: the owner's choices stay in it until it is
// repaired or removed.
TEST(SettingsSave, ADamagedFileRunsTheSafeSideAndRefusesChanges) {
  const std::pair<const char*, std::function<void(const SettingsEnv&)>> damages[] = {
      {"a key twice",
       [](const SettingsEnv& env) { env.write_settings(R"({"hevc": true, "name": "Desk", "hevc": false})"); }},
      {"cut short", [](const SettingsEnv& env) { env.write_settings("{\"ask_guests\": tru"); }},
      {"not a file",
       [](const SettingsEnv& env) {
         fs::create_directories(env.config() / "settings.json");
         std::ofstream(env.config() / "settings.json" / "inside") << "x";
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    SettingsEnv env;
    damage(env);
    LogCapture log;
    Settings s = settings_load();
    EXPECT_EQ(s, settings_safe_side());
    EXPECT_TRUE(s.ask_guests && s.ask_everyone && s.posture_passkey_uv);
    EXPECT_EQ(s.bind, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(s.posture_os, posture_known_systems());
    EXPECT_NE(log.text().find(std::string(kSafeSideText)), std::string::npos) << log.text();
    const std::string before = fs::is_regular_file(env.config() / "settings.json") ? env.read("settings.json") : "";
    for (const Result<void>& refused : {settings_save(Settings{}), settings_update_key("name", "After"),
                                        settings_update([](Settings& x) -> Result<void> {
                                          x.record = true;
                                          return {};
                                        })}) {
      ASSERT_FALSE(refused.ok());
      EXPECT_NE(refused.message().find("repair it or remove it"), std::string::npos) << refused.message();
    }
    if (!before.empty()) {
      EXPECT_EQ(env.read("settings.json"), before);
    }
    EXPECT_FALSE(fs::exists(env.config() / "settings.json.bad"));
  }
}

// Without a file a host never set up runs with the record's defaults; once
// a file was kept here, its deletion brings the first-run defaults, and a
// change is made on them.
TEST(SettingsUpdate, ADeletedFileBringsTheFirstRunDefaults) {
  SettingsEnv env;
  EXPECT_EQ(settings_load(), Settings{});
  ASSERT_TRUE(settings_save(Settings{}));
  fs::remove(env.config() / "settings.json");
  EXPECT_EQ(settings_load(), settings_first_run_defaults());
  EXPECT_TRUE(settings_load().ask_guests);
  ASSERT_TRUE(settings_update_key("name", "Desk"));
  const Settings saved = settings_read_file();
  EXPECT_EQ(saved.name, "Desk");
  EXPECT_TRUE(saved.ask_guests);
  EXPECT_TRUE(saved.bind.empty());
}

TEST(SettingsFirstRun, WritesTheFirstRunDefaultsOnce) {
  SettingsEnv env;
  settings_first_run();
  Settings expected;
  expected.ask_guests = true;
  EXPECT_EQ(env.read("settings.json"), *settings_to_json(expected));
  Settings changed = expected;
  changed.ask_guests = false;
  ASSERT_TRUE(settings_save(changed).ok());
  settings_first_run();  // the file exists: nothing happens
  EXPECT_FALSE(settings_read_file().ask_guests);
}

TEST(SettingsFirstRun, APolicyPinningAskGuestsOffWritesNoFile) {
  SettingsEnv env;
  env.user_policy(R"({"AskGuests": "no"})");
  settings_first_run();
  EXPECT_FALSE(fs::exists(env.config() / "settings.json"));
  env.user_policy("{}");
  settings_first_run();  // the next run tries again
  EXPECT_TRUE(settings_read_file().ask_guests);
}

TEST(SettingsFirstRun, AFailedSaveIsLogged) {
  SettingsEnv env;
  fs::create_directories(env.config() / "settings.tmp");
  std::ofstream(env.config() / "settings.tmp" / "x") << "";
  LogCapture log;
  settings_first_run();
  EXPECT_NE(log.text().find("warning setup: can't save the default settings: can't create"), std::string::npos)
      << log.text();
}

TEST(SettingsSetUnlessManaged, RefusesAPinnedKeyWithTheOrganisationText) {
  SettingsEnv env;
  env.machine_policy(R"({"AskGuests": 0, "Relay": "https://corp.example"})");
  Settings s;
  EXPECT_EQ(settings_set_unless_managed(s, "ask-guests", "on").message(),
            "ask-guests is managed by your organization (it's off); ask your IT administrator");
  EXPECT_TRUE(settings_set_unless_managed(s, "ask-guests", "off").ok());
  EXPECT_EQ(settings_set_unless_managed(s, "relay", "https://mine.example").message(),
            "relay is managed by your organization (it's https://corp.example); ask your IT administrator");
  EXPECT_TRUE(settings_set_unless_managed(s, "hevc", "on").ok());
  EXPECT_EQ(settings_set_unless_managed(s, "hevc", "sure").message(), "expected on or off");
}

TEST(SettingsUpdateKey, ChangesTheFileAndReportsValidationErrors) {
  SettingsEnv env;
  ASSERT_TRUE(settings_update_key("name", "Front desk").ok());
  EXPECT_EQ(settings_read_file().name, "Front desk");
  EXPECT_EQ(settings_update_key("accent", "orange").message(), "expected a colour like #ff8800");
  EXPECT_FALSE(settings_read_file().accent);
  // A secret written inside the locked update does not wait on its own lock.
  ASSERT_TRUE(settings_update_key("oidc-client-secret", "s3cret-value").ok());
  EXPECT_EQ(env.read("oidc-secret"), "s3cret-value");
  EXPECT_EQ(env.read("settings.json").find("s3cret"), std::string::npos);
}

// The app and the command line changing different keys at the same moment:
// each process's last change must be in the file afterwards.
TEST(SettingsUpdateKey, TwoProcessesSavingAtOnceKeepBothChanges) {
  SettingsEnv env;
  constexpr int kRounds = 40;
  pid_t a = run_child([] {
    for (int i = 0; i < kRounds; ++i) {
      if (!settings_update_key("name", "name-" + std::to_string(i))) return 1;
    }
    return 0;
  });
  pid_t b = run_child([] {
    for (int i = 0; i < kRounds; ++i) {
      if (!settings_update_key("posture-min-browser", std::to_string(100 + i))) return 1;
    }
    return 0;
  });
  EXPECT_EQ(wait_child(a), 0);
  EXPECT_EQ(wait_child(b), 0);
  Settings s = settings_read_file();
  EXPECT_EQ(s.name, "name-" + std::to_string(kRounds - 1));
  EXPECT_EQ(s.posture_min_browser, 100u + kRounds - 1);
  EXPECT_FALSE(fs::exists(env.config() / "settings.tmp"));
  EXPECT_FALSE(fs::exists(env.config() / "settings.json.bad"));
}

}  // namespace
}  // namespace quelt

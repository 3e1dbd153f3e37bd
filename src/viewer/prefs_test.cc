#include "viewer/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace quelt::viewer {
namespace {

struct Prefs : ::testing::Test {
  testing::TempDir dir;
  testing::ScopedEnv env{"QUELT_CONFIG_DIR", (dir.path() / "cfg").string()};
  // No keyring: values as written (prefs_keyring_test seals them).
  testing::ScopedEnv no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testing::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  std::filesystem::path file() { return dir.path() / "cfg" / "viewer.json"; }
  std::string text() {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& s) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << s;
  }
};

TEST_F(Prefs, NothingSavedMeansDefaultsAndTheFirstChangeMakesTheFile) {
  EXPECT_EQ(load_machine_prefs("desk"), MachinePrefs{});
  EXPECT_FALSE(std::filesystem::exists(file()));
  viewer_prefs_set_pass("desk", "p1", 4'000'000'000);
  viewer_prefs_set_flag("desk", PrefFlag::kAudio, false);
  viewer_prefs_set_volume("desk", 0.7f);
  viewer_prefs_set_token("desk", "tok");
  viewer_prefs_set_flag("desk", PrefFlag::kSwap, true);
  // Fields in their fixed order; without a keyring the pass and the token
  // last for this process alone and are never written in clear.
  EXPECT_EQ(text(), "{\n  \"desk\": {\n    \"swap\": true,\n    \"audio\": false,\n    \"volume\": 0.7\n  }\n}");
  EXPECT_TRUE(viewer_secrets_session_only());
  const MachinePrefs held = load_machine_prefs("desk");
  EXPECT_EQ(held.token, "tok");
  EXPECT_EQ(held.pass, (std::pair<std::string, uint64_t>{"p1", 4'000'000'000}));
  EXPECT_EQ(load_machine_credential("desk", 3'000'000'000), "p1");
  viewer_prefs_clear_credentials("desk");
  EXPECT_EQ(load_machine_prefs("desk").token, std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  MachinePrefs p = load_machine_prefs("desk");
  EXPECT_EQ(p.audio, false);
  EXPECT_EQ(p.token, std::nullopt) << "cleared";
}

TEST_F(Prefs, CredentialsExpireAndClear) {
  viewer_prefs_set_pass("h", "pp", 1000);
  viewer_prefs_set_flag("h", PrefFlag::kAudio, false);
  EXPECT_EQ(load_machine_credential("h", 999), "pp");
  EXPECT_EQ(load_machine_credential("h", 1000), std::nullopt);  // expiry equal to now
  EXPECT_EQ(load_machine_credential("h", -1), std::nullopt);
  viewer_prefs_set_pass("h", "zero", 0);
  EXPECT_EQ(load_machine_credential("h", 0), std::nullopt);
  viewer_prefs_set_token("h", "old");
  viewer_prefs_clear_credentials("h");
  MachinePrefs p = load_machine_prefs("h");
  EXPECT_FALSE(p.pass);
  EXPECT_FALSE(p.token);
  EXPECT_EQ(p.audio, false);  // other choices stay
  viewer_prefs_clear_credentials("unknown");
  EXPECT_NE(text().find("\"unknown\": {}"), std::string::npos);
}

TEST_F(Prefs, ReadingRules) {
  write(R"({"a":{"audio":true,"extra":5,"token":null},"b":{}})");
  ViewerPrefs all = load_viewer_prefs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all["a"].audio, true);
  EXPECT_FALSE(all["a"].token);
  viewer_prefs_set_volume("a", 0.5f);
  EXPECT_EQ(text().find("extra"), std::string::npos);  // unknown members go at the next write
  for (const char* bad : {R"({"a":{"pass":{"x":1}}})", R"({"a":{"audio":1}})", R"({"a":{"audio":true,"audio":false}})",
                          R"({"a":{}} x)", R"({"a":)", R"([1])", R"({"a":{"pass":["p"]}})"}) {
    EXPECT_FALSE(viewer_prefs_parse(bad)) << bad;
  }
  EXPECT_TRUE(viewer_prefs_parse("{\"a\":{}}  \n"));
}

TEST_F(Prefs, AnUnusableFileIsKeptAsideNotLost) {
  write(R"({"a":{"pass":{"x":1}}})");
  EXPECT_TRUE(load_viewer_prefs().empty());
  viewer_prefs_set_flag("b", PrefFlag::kAudio, true);
  EXPECT_EQ(load_viewer_prefs().size(), 1u);
  std::ifstream aside(dir.path() / "cfg" / "viewer.json.bad");
  std::stringstream ss;
  ss << aside.rdbuf();
  EXPECT_EQ(ss.str(), R"({"a":{"pass":{"x":1}}})");
}

// A folder the change can't be made in (its lock can't be taken) says so,
// as a failed write does: never a silent loss.
TEST_F(Prefs, AChangeThatCantBeMadeIsSaid) {
  std::filesystem::create_directories(dir.path());
  std::ofstream(dir.path() / "cfg") << "a file where the folder should be";
  testing::LogCapture log;
  viewer_prefs_set_flag("b", PrefFlag::kAudio, true);
  EXPECT_NE(log.text().find("viewer: can't write " + file().string()), std::string::npos) << log.text();
}

TEST_F(Prefs, ConcurrentChangesFromProcessesAllSurvive) {
  std::vector<pid_t> kids;
  for (int i = 0; i < 6; ++i) {
    kids.push_back(testing::run_child([i] {
      for (int k = 0; k < 10; ++k) viewer_prefs_set_volume("host" + std::to_string(i), static_cast<float>(k) / 10);
      return 0;
    }));
  }
  for (pid_t k : kids) {
    int status = 0;
    ::waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ViewerPrefs all = load_viewer_prefs();
  ASSERT_EQ(all.size(), 6u);
  for (auto& [host, p] : all) EXPECT_EQ(p.volume, 0.9f) << host;
}

}  // namespace
}  // namespace quelt::viewer

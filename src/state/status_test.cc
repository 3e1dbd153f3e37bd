#include "state/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/version.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status_detail::reset();
    remote_access_state().store(0);
  }
  void TearDown() override { status_detail::reset(); }
  fs::path file() const { return dir_ / "config/status.json"; }
  std::string text() const {
    auto r = read_file(file());
    return r.bytes ? *r.bytes : "<missing>";
  }

  TempDir dir_;
  ScopedEnv config_{"QUELT_CONFIG_DIR", (dir_ / "config").string()};
};

TEST_F(StatusTest, NothingBeforeStart) {
  EXPECT_FALSE(status_snapshot().has_value());
  status_set_capturing(true);
  status_set_idle(true);
  status_detail::write_tick();
  EXPECT_FALSE(status_snapshot().has_value());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(status_read().has_value());
}

TEST_F(StatusTest, InitialRecordAndFirstTick) {
  status_detail::store_initial("https://host.example:8443/");
  auto before = status_snapshot();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->version, kVersion);
  EXPECT_EQ(before->pid, static_cast<uint32_t>(::getpid()));
  EXPECT_FALSE(before->screen_recording || before->accessibility || before->capturing || before->idle);
  EXPECT_TRUE(before->support_links);
  EXPECT_EQ(before->remote, "");
  EXPECT_EQ(before->updated, 0u);

  status_set_capturing(true);
  status_set_idle(true);
  uint64_t t0 = unix_time_s();
  status_detail::write_tick();
  std::string body = text();
  auto now = status_snapshot();
  ASSERT_TRUE(now);
  EXPECT_GE(now->updated, t0);
  std::string expected = std::string("{\n  \"version\": \"") + kVersion +
                         "\",\n  \"pid\": " + std::to_string(::getpid()) +
                         ",\n  \"screen_recording\": true,\n  \"accessibility\": true,\n  \"capturing\": true,\n"
                         "  \"url\": \"https://host.example:8443/\",\n  \"remote\": \"off\",\n  \"updated\": " +
                         std::to_string(now->updated) + ",\n  \"support_links\": true,\n  \"idle\": true\n}";
  EXPECT_EQ(body, expected);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "config/status.tmp"));
  auto read = status_read();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *now);
}

TEST_F(StatusTest, RemoteStateWords) {
  status_detail::store_initial("http://a/");
  const std::pair<uint8_t, const char*> cases[] = {{0, "off"}, {1, "connecting"}, {2, "ready"}, {9, "ready"}};
  for (auto [state, word] : cases) {
    remote_access_state().store(state);
    status_detail::write_tick();
    auto read = status_read();
    ASSERT_TRUE(read) << int(state);
    EXPECT_EQ(read->remote, word);
    EXPECT_EQ(status_snapshot()->remote, word);
  }
}

TEST_F(StatusTest, StartReplacesTheRecordWhole) {
  status_detail::store_initial("http://a/");
  status_set_capturing(true);
  status_detail::store_initial("http://b/");
  auto s = status_snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->url, "http://b/");
  EXPECT_FALSE(s->capturing);
}

TEST_F(StatusTest, JsonValueKeepsKeyOrder) {
  Status s;
  s.version = "1";
  s.remote = "ready";
  s.pid = 7;
  s.updated = 1700000000;
  EXPECT_EQ(status_file_text(s),
            "{\n  \"version\": \"1\",\n  \"pid\": 7,\n  \"screen_recording\": false,\n  \"accessibility\": false,\n"
            "  \"capturing\": false,\n  \"url\": null,\n  \"remote\": \"ready\",\n  \"updated\": 1700000000,\n"
            "  \"support_links\": false,\n  \"idle\": false\n}");
  EXPECT_EQ(status_parse(status_file_text(s)), s);
}

TEST_F(StatusTest, TheCommandLinesBindIsWrittenOnlyWhenGiven) {
  status_detail::store_initial("http://127.0.0.1:8080/");
  status_detail::write_tick();
  EXPECT_EQ(text().find("\"bind\""), std::string::npos) << text();
  status_set_bind("127.0.0.1, tailscale");
  status_detail::write_tick();
  EXPECT_NE(text().find("\"bind\": \"127.0.0.1, tailscale\"\n}"), std::string::npos) << text();
  auto read = status_read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bind, "127.0.0.1, tailscale");
}

TEST(StatusParse, OptionalKeysTakeTheirDefaults) {
  for (const char* body : {
           R"({"version":"v","pid":3,"screen_recording":true,"accessibility":false,"capturing":true,"updated":9})",
           R"({"version":"v","pid":3,"screen_recording":true,"accessibility":false,"capturing":true,"updated":9,)"
           R"("url":null,"remote":null,"support_links":null,"idle":null,"later":[1,{"x":2}]})",
       }) {
    auto s = status_parse(body);
    ASSERT_TRUE(s) << body;
    EXPECT_FALSE(s->url.has_value());
    EXPECT_EQ(s->remote, "");
    EXPECT_FALSE(s->support_links);
    EXPECT_FALSE(s->idle);
    EXPECT_EQ(s->pid, 3u);
    EXPECT_EQ(s->updated, 9u);
    EXPECT_TRUE(s->screen_recording);
    EXPECT_TRUE(s->capturing);
  }
}

TEST(StatusParse, UnreadableFiles) {
  const std::string good =
      R"("version":"v","pid":3,"screen_recording":true,"accessibility":true,"capturing":true,"updated":9)";
  ASSERT_TRUE(status_parse("{" + good + "}"));
  ASSERT_TRUE(status_parse(" {" + good + "} \r\n\t"));
  const std::string bad[] = {
      R"({"version":"v","pid":3,"screen_recording":true,"accessibility":true,"capturing":true})",
      R"({"version":"v","pid":-3,"screen_recording":true,"accessibility":true,"capturing":true,"updated":9})",
      R"({"version":"v","pid":4294967296,"screen_recording":true,"accessibility":true,"capturing":true,"updated":9})",
      R"({"pid":3,"screen_recording":true,"accessibility":true,"capturing":true,"updated":9})",
      R"({"version":"v","pid":3,"screen_recording":1,"accessibility":true,"capturing":true,"updated":9})",
      "{" + good + "} x",
      "{" + good + "}{}",
      "{" + good + R"(,"pid":4})",
      "{" + good + R"(,"url":5})",
      "[]",
      "",
  };
  for (const auto& body : bad) EXPECT_FALSE(status_parse(body)) << body;
}

TEST(StatusFreshness, SixSecondsMakeAStaleFile) {
  const struct {
    uint64_t updated, now;
    bool current;
  } cases[] = {
      {1000, 1005, true}, {1000, 1006, false}, {1100, 1000, true}, {1000, 1000, true}, {0, 1u << 31, false},
  };
  for (const auto& c : cases) EXPECT_EQ(status_is_current(c.updated, c.now), c.current) << c.updated << " " << c.now;
}

TEST(StatusWriter, RewritesTheFileEverySecond) {
  // In a child process: the writer thread never stops, and must not outlive
  // this test's folder.
  TempDir dir;
  pid_t child = testing::run_child([&] {
    ::setenv("QUELT_CONFIG_DIR", (dir / "config").c_str(), 1);
    status_start("http://127.0.0.1:8080/");
    status_set_capturing(true);
    auto wait_for = [&](auto pred) {
      for (int i = 0; i < 50; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return false;
    };
    // The first tick may come before the capturing flag was set.
    if (!wait_for([&] { return status_read() && status_read()->capturing; })) return 1;
    auto first = *status_read();
    if (!first.screen_recording || !first.accessibility || first.url != "http://127.0.0.1:8080/") return 2;
    fs::remove(dir / "config/status.json");
    if (!wait_for([&] { return status_read().has_value(); })) return 3;
    if (!wait_for([&] { return status_read() && status_read()->updated > first.updated; })) return 4;
    return 0;
  });
  EXPECT_EQ(testing::wait_child(child), 0);
}

}  // namespace
}  // namespace quelt

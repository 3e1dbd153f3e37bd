#include "host/liveness.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "service/service_url.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

Status make(std::string remote, uint64_t updated, bool screen_recording, bool accessibility, bool capturing) {
  Status s;
  s.remote = std::move(remote);
  s.updated = updated;
  s.screen_recording = screen_recording;
  s.accessibility = accessibility;
  s.capturing = capturing;
  return s;
}

TEST(Liveness, Freshness) {
  uint64_t now = unix_time_s();
  EXPECT_TRUE(status_if_fresh(make("ready", now - 4, true, true, true)));
  EXPECT_TRUE(status_if_fresh(make("ready", now + 100, true, true, true)));
  EXPECT_FALSE(status_if_fresh(make("ready", now - 60, true, true, true)));
  EXPECT_FALSE(status_if_fresh(std::nullopt));
}

TEST(Liveness, ProblemTexts) {
  struct Case {
    Status status;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {make("ready", 0, true, true, true), {}},
      {make("off", 0, true, true, false), {"remote access is off (quelt remote on)", "not capturing the screen yet"}},
      {make("connecting", 0, false, false, false),
       {"still connecting to " + std::string(kServiceHost), "Screen Recording isn't allowed",
        "remote mouse and keyboard aren't allowed (accessibility)"}},
      {make("Ready", 0, true, true, true), {"remote access is off (quelt remote on)"}},
      {make("", 0, true, true, true), {"remote access is off (quelt remote on)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(status_problems_text(c.status), c.problems) << c.status.remote;

  EXPECT_EQ(remote_problems_for_json(std::nullopt), std::vector<std::string>{"Quelt isn't running"});
  EXPECT_EQ(remote_problems_for_json(std::vector<std::string>{}), std::vector<std::string>{});
}

TEST(Liveness, SupportLockPath) {
  testing::ScopedEnv dir("QUELT_CONFIG_DIR", "/cfg");
  EXPECT_EQ(support_lock_path(7), std::filesystem::path("/cfg/support-7.lock"));
  EXPECT_EQ(support_lock_path(4242).filename(), "support-4242.lock");
}

TEST(Liveness, HostIsLiveNeedsAFreshFileAndAnAnswer) {
  uint64_t now = unix_time_s();
  int asked = 0;
  auto answers = [&] {
    ++asked;
    return true;
  };
  auto silent = [&] {
    ++asked;
    return false;
  };
  EXPECT_TRUE(host_is_live([&] { return std::optional<uint64_t>(now); }, answers));
  EXPECT_FALSE(host_is_live([&] { return std::optional<uint64_t>(now); }, silent));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(host_is_live([&] { return std::optional<uint64_t>(now - 10); }, answers));
  EXPECT_FALSE(host_is_live([] { return std::optional<uint64_t>(); }, answers));
  EXPECT_EQ(asked, 2);  // no request without a current file
}

TEST(Liveness, NoStatusFileMeansNoHost) {
  testing::TempDir dir;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", dir.path().string());
  EXPECT_FALSE(host_is_live());
  EXPECT_EQ(remote_problems_for_json(std::nullopt), std::vector<std::string>{"Quelt isn't running"});
}

}  // namespace
}  // namespace quelt

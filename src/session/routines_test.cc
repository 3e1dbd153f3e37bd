#include "session/routines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace quelt::session {
namespace {

constexpr std::string_view kKey = "bridge-key-0123456789ab";

TEST(RtcPathQueryParse, NeedsTheKeyAndAPeer) {
  struct Case {
    std::string path;
    std::optional<BridgeInfo> want;
  };
  const std::string k = "&k=" + std::string(kKey);
  const std::vector<Case> cases = {
      {"/rtc?peer=192.0.2.5:4000" + k, BridgeInfo{"192.0.2.5", 4000, 0, false}},
      {"/rtc?peer=[2001:db8::7]:443&b=+12&video=rtp" + k, BridgeInfo{"2001:db8::7", 443, 12, true}},
      {"/rtc?peer=192.0.2.5:4000&b=-1&video=RTP" + k, BridgeInfo{"192.0.2.5", 4000, 0, false}},
      {"/rtc?peer=192.0.2.5:4000&b=99999999999999999999" + k, BridgeInfo{"192.0.2.5", 4000, 0, false}},
      {"/rtc?peer=192.0.2.1:1&peer=192.0.2.5:4000&novalue" + k, BridgeInfo{"192.0.2.5", 4000, 0, false}},
      {"/rtc?peer=192.0.2.5:4000&k=" + std::string(kKey.substr(1)), std::nullopt},
      {"/rtc?peer=192.0.2.5:4000", std::nullopt},
      {"/rtc?peer=192.0.2.5" + k, std::nullopt},
      {"/rtc?peer=2001:db8::7:443" + k, std::nullopt},
      {"/rtc?video=rtp" + k, std::nullopt},
      {"/rtc", std::nullopt},
      {"/other?peer=192.0.2.5:4000" + k, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rtc_path_query_parse(c.path, kKey), c.want) << c.path;
  // Without a bridge there is no key, and nothing is bridged.
  EXPECT_EQ(rtc_path_query_parse("/rtc?peer=192.0.2.5:4000&k=", ""), std::nullopt);
}

TEST(ConstantTimeEqual, ComparesLengthThenEveryByte) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

using K = InputKeyEvent::Kind;

TEST(InputTrackHeldKeys, AppSwitchingShortcutsAndTheirKeyUpsAreDropped) {
  AppRestriction r;
  r.app_only = true;
  r.app_ready = true;
  std::set<uint16_t> swallowed;
  const std::set<uint16_t> command = {55};
  EXPECT_FALSE(input_track_held_keys(r, {K::key_down, 48}, command, swallowed));  // Command-Tab
  EXPECT_FALSE(input_track_held_keys(r, {K::key_up, 48}, command, swallowed));
  EXPECT_TRUE(input_track_held_keys(r, {K::key_up, 55}, {}, swallowed));           // Command up
  EXPECT_FALSE(input_track_held_keys(r, {K::key_down, 103}, {}, swallowed));       // F11
  EXPECT_TRUE(input_track_held_keys(r, {K::key_down, 123}, {}, swallowed));        // Left
  EXPECT_FALSE(input_track_held_keys(r, {K::key_down, 123}, {62}, swallowed));     // right Control + Left
  EXPECT_FALSE(input_track_held_keys(r, {K::key_down, 53}, {54, 61}, swallowed));  // Command-Option-Escape
  EXPECT_TRUE(input_track_held_keys(r, {K::key_down, 53}, {54}, swallowed));       // Command-Escape
  EXPECT_TRUE(input_track_held_keys(r, {K::other, 0}, {}, swallowed));
}

TEST(InputTrackHeldKeys, OnlyReleasesPassWhileTheAppIsNotReady) {
  AppRestriction r;
  r.app_only = true;
  std::set<uint16_t> swallowed;
  EXPECT_FALSE(input_track_held_keys(r, {K::other, 0}, {}, swallowed));
  EXPECT_FALSE(input_track_held_keys(r, {K::key_down, 4}, {}, swallowed));
  EXPECT_TRUE(input_track_held_keys(r, {K::mouse_button_up, 0}, {}, swallowed));
  EXPECT_TRUE(input_track_held_keys(r, {K::key_up, 4}, {}, swallowed));
}

TEST(SnapRefreshHz, NearestCandidateCappedAt120) {
  const std::vector<std::pair<double, uint32_t>> cases = {
      {59.94, 60},       {67.5, 60}, {67.6, 75},   {82.5, 75}, {95, 90}, {110, 100},
      {110.1, 120},      {144, 120}, {239.8, 120}, {0, 60},    {-5, 60}, {std::numeric_limits<double>::infinity(), 60},
      {std::nan(""), 60}};
  for (auto [hz, want] : cases) EXPECT_EQ(snap_refresh_hz(hz), want) << hz;
}

TEST(HostOsName, ThisSystemUnlessAnotherIsNamedExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"linux", "linux"}, {"macos", "macos"}, {"windows", "windows"}, {"MacOS", "linux"}, {"", "linux"}};
  for (const auto& [named, want] : cases) {
    ::setenv("QUELT_TEST_OS", named, 1);
    EXPECT_EQ(host_os_name(), want) << named;
  }
  ::unsetenv("QUELT_TEST_OS");
  EXPECT_EQ(host_os_name(), "linux");
}

}  // namespace
}  // namespace quelt::session

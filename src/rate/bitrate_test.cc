#include "rate/bitrate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "rate/test_clock.h"
#include "testing/log_capture.h"

namespace quelt::rate {
namespace {

using testing::at_ms;

struct Rig {
  std::mutex mu;
  std::vector<uint32_t> applied;
  std::vector<uint32_t> announced;
  bool viewers = false;
  Instant now = at_ms(0);
  BitrateControl control;

  explicit Rig(uint32_t ceiling, bool worker = false)
      : control(
            ceiling, [this] { return now; }, worker) {
    control.attach({[this](uint32_t b) {
                      std::lock_guard lock(mu);
                      applied.push_back(b);
                    },
                    [this](messages::ServerMsg m) {
                      std::lock_guard lock(mu);
                      announced.push_back(std::get<messages::server::Bitrate>(m).bps);
                    },
                    [this] { return viewers; }});
  }
};

TEST(BitrateApply, TargetOrSmallestLink) {
  quelt::testing::LogCapture log;
  Rig rig(8'000'000);
  rig.control.bitrate_apply(false);
  EXPECT_EQ(rig.applied, std::vector<uint32_t>{8'000'000});
  EXPECT_EQ(rig.announced, std::vector<uint32_t>{8'000'000});
  EXPECT_NE(log.text().find("bitrate → 8.0 Mbps\n"), std::string::npos) << log.text();

  rig.control.demand().video_demand_set(1, true, 5'000'000);
  rig.control.demand().video_demand_set(2, true, 6'000'000);
  rig.control.bitrate_apply(false);
  EXPECT_EQ(rig.applied.back(), 5'000'000u);
  EXPECT_NE(log.text().find("bitrate → 5.0 Mbps (remote link)\n"), std::string::npos) << log.text();

  // Removing the links raises it back to the target.
  rig.control.demand().video_demand_set(1, false, 0);
  rig.control.demand().video_demand_release(2);
  rig.control.bitrate_apply(false);
  EXPECT_EQ(rig.applied.back(), 8'000'000u);
}

TEST(BitrateApply, SmallChangesAreFilteredAndLargerOnesLogged) {
  quelt::testing::LogCapture log;
  Rig rig(30'000'000);
  auto link = rig.control.demand().link();
  link.set(10'000'000);
  rig.control.bitrate_apply(false);
  ASSERT_EQ(rig.applied.size(), 1u);
  link.set(10'200'000);  // 2 %
  rig.control.bitrate_apply(false);
  EXPECT_EQ(rig.applied.size(), 1u);
  EXPECT_EQ(rig.control.last_applied(), 10'000'000u);
  rig.control.bitrate_apply(true);  // forced
  EXPECT_EQ(rig.applied.back(), 10'200'000u);
  link.set(10'700'000);  // about 5 %: applied, but below 15 % of the last logged
  rig.control.bitrate_apply(false);
  EXPECT_EQ(rig.applied.back(), 10'700'000u);
  EXPECT_EQ(log.text().find("10.7"), std::string::npos);
  link.set(12'000'000);
  rig.control.bitrate_apply(false);
  EXPECT_NE(log.text().find("bitrate → 12.0 Mbps (remote link)"), std::string::npos);
}

TEST(BitrateControl, SlowLinkCapOnlyForTheFirstViewer) {
  struct Case {
    uint32_t ceiling;
    bool viewers;
    uint32_t expect;
  } cases[] = {{30'000'000, false, 2'000'000}, {30'000'000, true, 30'000'000}, {2'000'000, false, 2'000'000}};
  for (const auto& c : cases) {
    Rig rig(c.ceiling);
    rig.viewers = c.viewers;
    const uint64_t wakes = rig.control.wakes();
    rig.control.bitrate_cap_slow_link();
    EXPECT_EQ(rig.control.target(), c.expect);
    EXPECT_EQ(rig.control.wakes(), wakes + (c.expect != c.ceiling ? 1 : 0));
    if (c.expect != c.ceiling) {
      EXPECT_TRUE(rig.control.report_rate().probing);
      EXPECT_EQ(rig.control.report_rate().dropped_at, rig.now);
    }
  }
}

TEST(BitrateControl, ReleasingAnUnknownLinkDoesNotWake) {
  Rig rig(8'000'000);
  const uint64_t wakes = rig.control.wakes();
  { auto link = rig.control.demand().link(); }
  rig.control.demand().video_demand_release(42);
  EXPECT_EQ(rig.control.wakes(), wakes);
  {
    auto link = rig.control.demand().link();
    link.set(1);
  }
  EXPECT_EQ(rig.control.wakes(), wakes + 2);  // the set, then the release
  EXPECT_EQ(rig.control.demand().size(), 0u);
}

TEST(BitrateControl, ReportsWakeTheThreadWhichApplies) {
  Rig rig(10'000'000, true);
  messages::Report congested;
  congested.dropped = 2;
  EXPECT_TRUE(rig.control.net_stats_apply(congested));
  EXPECT_EQ(rig.control.target(), 7'000'000u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard lock(rig.mu);
      if (!rig.applied.empty() && rig.applied.back() == 7'000'000u && !rig.announced.empty() &&
          rig.announced.back() == 7'000'000u) {
        break;
      }
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the bitrate thread never applied";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
}  // namespace quelt::rate

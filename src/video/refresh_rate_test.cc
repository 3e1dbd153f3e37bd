#include "video/refresh_rate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "video/test_backend.h"

namespace quelt {
namespace {

using testing::RecordingHost;
using testing::video_jobs_drain;

TEST(RefreshRate, ClampTable) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 30},  {24, 30},   {30, 30},   {31, 31},   {60, 60},
                                                 {75, 75}, {120, 120}, {121, 120}, {144, 120}, {UINT32_MAX, 120}};
  for (auto [in, out] : cases) EXPECT_EQ(refresh_clamp(in), out) << in;
}

TEST(RefreshRate, ViewerNumbersBecomeWholeHertz) {
  EXPECT_EQ(refresh_hz_from_viewer(59.94), 59u);
  EXPECT_EQ(refresh_hz_from_viewer(-5), 0u);
  EXPECT_EQ(refresh_hz_from_viewer(std::nan("")), 0u);
  EXPECT_EQ(refresh_hz_from_viewer(1e12), UINT32_MAX);
  EXPECT_EQ(refresh_clamp(refresh_hz_from_viewer(1e12)), 120u);
}

TEST(RefreshRate, FastestViewerWinsAndOnlyChangesAreApplied) {
  RecordingHost h;
  EXPECT_EQ(refresh_effective_rate(*h.video), 60u);
  refresh_set_viewer_rate(*h.video, 11, 144);
  video_jobs_drain(*h.video);
  EXPECT_EQ(refresh_effective_rate(*h.video), 120u);
  refresh_set_viewer_rate(*h.video, 12, 60);  // no change: nothing queued
  video_jobs_drain(*h.video);
  {
    std::lock_guard l(h.backend->mu);
    EXPECT_EQ(h.backend->rates, (std::vector<uint32_t>{120}));
  }
  refresh_set_viewer_rate(*h.video, 11, std::nullopt);
  video_jobs_drain(*h.video);
  EXPECT_EQ(refresh_effective_rate(*h.video), 60u);
  refresh_set_viewer_rate(*h.video, 12, 75);
  video_jobs_drain(*h.video);
  refresh_set_viewer_rate(*h.video, 12, std::nullopt);  // 75 -> 60
  refresh_set_viewer_rate(*h.video, 12, std::nullopt);  // empty table stays 60: nothing
  video_jobs_drain(*h.video);
  std::lock_guard l(h.backend->mu);
  EXPECT_EQ(h.backend->rates, (std::vector<uint32_t>{120, 60, 75, 60}));
}

TEST(RefreshRate, LowRatesGiveThirty) {
  RecordingHost h;
  refresh_set_viewer_rate(*h.video, 21, 24);
  EXPECT_EQ(refresh_effective_rate(*h.video), 30u);
  refresh_set_viewer_rate(*h.video, 21, 0);
  EXPECT_EQ(refresh_effective_rate(*h.video), 30u);
  refresh_set_viewer_rate(*h.video, 21, std::nullopt);
  video_jobs_drain(*h.video);
}

TEST(RefreshRate, NothingQueuedBeforeTheHostIsPublished) {
  RecordingHost h;
  h.video->publish(nullptr);
  refresh_set_viewer_rate(*h.video, 31, 120);
  EXPECT_EQ(refresh_effective_rate(*h.video), 120u);
  refresh_set_viewer_rate(*h.video, 31, std::nullopt);
  h.video->publish(h.host);
  video_jobs_drain(*h.video);
  std::lock_guard l(h.backend->mu);
  EXPECT_TRUE(h.backend->rates.empty());
}

}  // namespace
}  // namespace quelt

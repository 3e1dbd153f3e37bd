#include "session/video_requests.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/runtime.h"
#include "base/task_group.h"
#include "session/capture_testing.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "video/test_backend.h"

namespace quelt::session {
namespace {

using namespace std::chrono_literals;
using quelt::testing::run_awaitable;
using Streams = std::vector<std::optional<messages::client::SizePair>>;

std::unique_ptr<Runtime> requests_runtime() {
  auto rt = Runtime::build(2);
  if (!rt.ok()) std::abort();
  return std::move(*rt);
}

struct Rig {
  std::unique_ptr<Runtime> rt = requests_runtime();
  std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
  std::shared_ptr<SessionServices> services = std::make_shared<SessionServices>();
  ToViewerReceiver rx;
  explicit Rig(std::shared_ptr<VideoSource> video, std::shared_ptr<VideoServices> decisions = nullptr) {
    services->video = std::move(video);
    if (decisions) services->video_services = std::move(decisions);
    shared->services = services;
    shared->remote_addr = "127.0.0.1:5000";
    auto [tx, r] = to_viewer_channel(rt->context().get_executor());
    shared->to_viewer = tx;
    rx = std::move(r);
  }
  std::vector<messages::ServerMsg> drain() {
    std::vector<messages::ServerMsg> out;
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    return out;
  }
  std::chrono::milliseconds viewport(uint64_t key, bool sharp_on, Streams streams,
                                     std::chrono::milliseconds limit = 5s) {
    const auto t0 = std::chrono::steady_clock::now();
    auto done = run_awaitable(*rt,
                              [](SessionShared& s, uint64_t k, bool sharp, Streams st,
                                 std::chrono::milliseconds l) -> boost::asio::awaitable<bool> {
                                co_await viewport_request(s, k, sharp, std::move(st), l);
                                co_return true;
                              }(*shared, key, sharp_on, std::move(streams), limit));
    EXPECT_TRUE(done);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  }
};

TEST(ViewportSizeCap, Table) {
  const Streams in = {messages::client::SizePair{1920, 1080}, std::nullopt, messages::client::SizePair{16'384, 16'383},
                      messages::client::SizePair{16'385, 4'000'000'000u}, messages::client::SizePair{0, 0}};
  const Streams want = {messages::client::SizePair{1920, 1080}, std::nullopt,
                        messages::client::SizePair{16'384, 16'383}, messages::client::SizePair{16'384, 16'384},
                        messages::client::SizePair{0, 0}};
  EXPECT_EQ(viewport_size_cap(in), want);
}

TEST(Viewport, FirstWaitsForItsWidthThenHoldsAndAsksForAKeyframe) {
  quelt::testing::RecordingHost host;
  host.backend->displays = {{0, 1920, 1080, 0, 0, 1920, 1080, true, false, 0}};
  Rig rig(host.backend, host.video);
  const uint64_t key = 9001;
  rig.viewport(key, false, {messages::client::SizePair{800, 600}});
  EXPECT_EQ(rig.shared->video_state.load(), 2);
  {
    std::lock_guard l(host.backend->mu);
    ASSERT_EQ(host.backend->widths.size(), 1u);  // applied before the handler returned
    ASSERT_EQ(host.backend->widths[0].size(), 1u);
    ASSERT_TRUE(host.backend->widths[0][0]);
    EXPECT_LT(*host.backend->widths[0][0], 1920u);
    EXPECT_EQ(host.backend->keyframes_all, 1);
  }
  // A later one replaces the request without waiting and asks for no keyframe.
  rig.viewport(key, false, {std::nullopt});
  EXPECT_EQ(rig.shared->video_state.load(), 2);
  std::this_thread::sleep_for(1200ms);  // the deferred apply
  quelt::testing::video_jobs_drain(*host.video);
  {
    std::lock_guard l(host.backend->mu);
    EXPECT_EQ(host.backend->keyframes_all, 1);
    ASSERT_GE(host.backend->widths.size(), 2u);
    EXPECT_FALSE(host.backend->widths.back()[0]);  // no box: native width
  }
  resolution_clear_request(*host.video, key, std::nullopt);
}

TEST(Viewport, IgnoredWhileSharpAndNotFirstAfterTheFallback) {
  quelt::testing::RecordingHost host;
  host.backend->displays = {{0, 1920, 1080, 0, 0, 1920, 1080, true, false, 0}};
  Rig rig(host.backend, host.video);
  bool sharp_on = false;
  sharp_request(*rig.shared, sharp_on, 77, 77, true);
  EXPECT_TRUE(sharp_on);
  rig.viewport(77, sharp_on, {messages::client::SizePair{800, 600}});
  EXPECT_EQ(rig.shared->video_state.load(), 0);
  sharp_request(*rig.shared, sharp_on, 77, 77, false);
  rig.shared->video_state = 2;  // the start fallback took the hold already
  rig.viewport(77, sharp_on, {messages::client::SizePair{800, 600}});
  EXPECT_EQ(rig.shared->video_state.load(), 2);
  std::lock_guard l(host.backend->mu);
  EXPECT_EQ(host.backend->keyframes_all, 0);
  resolution_clear_request(*host.video, 77, std::nullopt);
}

class SlowBackend : public quelt::testing::RecordingBackend {
 public:
  void set_encode_widths(const std::vector<std::optional<uint64_t>>& w) override {
    std::this_thread::sleep_for(1500ms);
    RecordingBackend::set_encode_widths(w);
  }
};

TEST(Viewport, FirstGoesOnWhenItsWidthTakesTooLong) {
  quelt::testing::RecordingHost host;
  auto slow = std::make_shared<SlowBackend>();
  slow->displays = {{0, 1920, 1080, 0, 0, 1920, 1080, true, false, 0}};
  host.host->backend = slow;
  Rig rig(slow, host.video);
  quelt::testing::LogCapture log;
  const auto took = rig.viewport(5, false, {messages::client::SizePair{800, 600}}, 200ms);
  EXPECT_LT(took, 1200ms);
  EXPECT_EQ(rig.shared->video_state.load(), 2);
  EXPECT_NE(log.text().find("warning 127.0.0.1:5000: its first size is taking a while; going on"), std::string::npos)
      << log.text();
  {
    std::lock_guard l(slow->mu);
    EXPECT_EQ(slow->keyframes_all, 1);
  }
  // The slow apply tells the rig's runtime it is done: let it finish while the runtime runs.
  quelt::testing::video_jobs_drain(*host.video);
}

TEST(Refresh, SnappedRateBecomesTheViewersRequest) {
  Rig rig(nullptr);
  quelt::testing::LogCapture log;
  struct Case {
    double hz;
    uint32_t fps;
  };
  for (const auto& c : {Case{59.94, 60}, Case{144, 120}, Case{74.9, 75}}) {
    refresh_request(*rig.shared, 31337, c.hz);
    EXPECT_EQ(refresh_effective_rate(*rig.services->video_services), c.fps) << c.hz;
  }
  EXPECT_NE(log.text().find("info 127.0.0.1:5000: screen refreshes at 59.94 Hz; asks for 60 fps"), std::string::npos)
      << log.text();
}

TEST(Thumbs, OnePreviewTaskAtATime) {
  auto displays = std::make_shared<testing::WatchedDisplays>();
  Rig rig(displays);
  auto previews = std::make_shared<PreviewState>();
  TaskGroup tasks(rig.rt->context().get_executor());
  previews->busy = true;  // a task is running
  thumbs_request(*rig.shared, tasks, previews);
  previews->busy = false;
  thumbs_request(*rig.shared, tasks, previews);
  list_windows_request(*rig.shared, tasks);
  std::vector<messages::ServerMsg> sent;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sent.size() < 2 && std::chrono::steady_clock::now() < until) {
    for (auto& m : rig.drain()) sent.push_back(std::move(m));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Nothing more comes: the request made while a task ran was dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto& m : rig.drain()) sent.push_back(std::move(m));
  EXPECT_FALSE(previews->busy.load());
  ASSERT_EQ(sent.size(), 2u);
  size_t thumbs = 0, windows = 0;
  for (auto& m : sent) {
    if (auto* t = std::get_if<messages::server::Thumbs>(&m)) {
      ++thumbs;
      EXPECT_EQ(t->thumbs.size(), 2u);
    }
    if (auto* w = std::get_if<messages::server::Windows>(&m)) {
      ++windows;
      EXPECT_EQ(w->windows.size(), 2u);
    }
  }
  EXPECT_EQ(thumbs, 1u);
  EXPECT_EQ(windows, 1u);
  // Both ran as tasks of the group, and both are over.
  const auto over = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (tasks.running() != 0 && std::chrono::steady_clock::now() < over) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(tasks.running(), 0u);
}

}  // namespace
}  // namespace quelt::session

// The capture thread over a scripted screen session.
#include "capture/capture_thread.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <deque>
#include <sstream>
#include <thread>

namespace quelt {
namespace {

using namespace std::chrono_literals;

TEST(CaptureThread, PartialCopyBelowSixtyPercent) {
  struct Case {
    std::vector<DamageRect> rects;
    bool partial;
  };
  const Case cases[] = {
      {{{0, 0, 59, 10}}, true},
      {{{0, 0, 60, 10}}, false},                  // exactly 60 %
      {{{0, 0, 40, 10}, {0, 0, 40, 10}}, false},  // overlaps count twice
      {{{50, 0, 500, 500}}, true},                // clipped to the picture
      {{}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_copy_is_partial(c.rects, 100, 10), c.partial);
}

// A session of 8 x 4 pixels whose changes the test scripts.
struct Script {
  std::mutex mu;
  std::deque<Result<ScreenSession::Acquired>> acquires;
  int opens = 0;
  int fail_opens = 0;  // this many opens fail first
  int whole = 0, partial = 0;
  uint8_t shade = 1;
};

class FakeScreen : public ScreenSession {
 public:
  explicit FakeScreen(std::shared_ptr<Script> s) : s_(std::move(s)), img_(8 * 4 * 4, 0) {}
  uint64_t width() const override { return 8; }
  uint64_t height() const override { return 4; }
  int32_t left() const override { return 0; }
  int32_t top() const override { return 0; }
  Result<Acquired> acquire(std::chrono::milliseconds timeout) override {
    if (first_) {
      first_ = false;  // like a new session of the real desktop: the whole picture first
      return Acquired{true, std::nullopt};
    }
    {
      std::lock_guard l(s_->mu);
      if (!s_->acquires.empty()) {
        auto a = std::move(s_->acquires.front());
        s_->acquires.pop_front();
        return a;
      }
    }
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(5)));
    return Acquired{};
  }
  Result<void> copy_whole() override {
    std::lock_guard l(s_->mu);
    ++s_->whole;
    std::fill(img_.begin(), img_.end(), s_->shade);
    return {};
  }
  Result<void> copy_rects(const std::vector<DamageRect>&) override {
    std::lock_guard l(s_->mu);
    ++s_->partial;
    return {};
  }
  SourceSurface image() const override { return {img_.data(), img_.size(), 8, 4, 32}; }
  Result<PointerState> pointer() override { return PointerState{}; }
  std::optional<PointerShape> pointer_shape() override { return std::nullopt; }

 private:
  std::shared_ptr<Script> s_;
  std::vector<uint8_t> img_;
  bool first_ = true;
};

struct Rig {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<DisplaySlot> slot = std::make_shared<DisplaySlot>("out", 0);
  std::shared_ptr<FrameMailbox> mailbox = FrameMailbox::make();
  std::shared_ptr<VideoGlobals> flags = std::make_shared<VideoGlobals>();
  VideoGlobals& globals = *flags;
  DamageMap damage;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::ostringstream log;
  std::shared_ptr<spdlog::logger> old = spdlog::default_logger();
  std::thread thread;

  // `fail_opens`: how many opens fail first, set before the thread's first one.
  explicit Rig(int fail_opens = 0) {
    script->fail_opens = fail_opens;
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    CaptureThreadArgs a;
    a.output = "out";
    a.slot = slot;
    a.mailbox = mailbox;
    a.globals = flags;
    a.damage = &damage;
    a.stop = stop;
    a.retry_interval = 50ms;
    a.open = [s = script](const std::string& name) -> Result<std::unique_ptr<ScreenSession>> {
      std::lock_guard l(s->mu);
      if (s->opens++ < s->fail_opens) return make_error(name + " isn't attached");
      return std::unique_ptr<ScreenSession>(new FakeScreen(s));
    };
    thread = std::thread(video_capture_thread, a);
  }
  ~Rig() {
    *stop = true;
    thread.join();
    spdlog::set_default_logger(old);
  }
  void push(Result<ScreenSession::Acquired> a) {
    std::lock_guard l(script->mu);
    script->acquires.push_back(std::move(a));
  }
  std::string text() { return log.str(); }
};

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(CaptureThread, SetupFailuresWarnOncePerStreakAndRetry) {
  const auto t0 = std::chrono::steady_clock::now();
  Rig rig(5);
  auto first = rig.mailbox->take_wait(10s);
  ASSERT_TRUE(first.frame);
  // Five failures 50 ms apart: paced, not a busy loop, and at the interval
  // asked for (the default 500 ms would take 2.5 s). The wait above is long
  // only for a loaded machine.
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(first.frame->width, 8u);
  EXPECT_EQ(first.frame->stride, 32u);
  EXPECT_EQ(rig.script->opens, 6);
  EXPECT_EQ(count(rig.text(), "screen 0 (out): out isn't attached; retrying"), 1u);
  EXPECT_EQ(count(rig.text(), "screen 0 (out): capturing 8x4"), 1u);
  // A session that fails is started again at once.
  rig.push(make_error("the display changed"));
  auto again = rig.mailbox->take_wait(10s);
  ASSERT_TRUE(again.frame);
  EXPECT_EQ(count(rig.text(), "screen 0: capture ended (the display changed); starting it again"), 1u);
  EXPECT_EQ(count(rig.text(), "capturing 8x4"), 2u);
}

TEST(CaptureThread, SmallChangesAreCopiedPartlyAndBuffersCirculate) {
  Rig rig;
  auto first = rig.mailbox->take_wait(10s);
  ASSERT_TRUE(first.frame);
  const uint8_t* buffer = first.frame->pixels.data();
  rig.mailbox->return_buffer(std::move(first.frame->pixels));
  rig.push(ScreenSession::Acquired{true, std::vector<DamageRect>{{0, 0, 2, 2}}});  // 4 of 32 pixels
  auto second = rig.mailbox->take_wait(10s);
  ASSERT_TRUE(second.frame);
  EXPECT_EQ(second.frame->pixels.data(), buffer);                                  // the returned buffer, reused
  rig.push(ScreenSession::Acquired{true, std::vector<DamageRect>{{0, 0, 8, 3}}});  // 75 %
  ASSERT_TRUE(rig.mailbox->take_wait(10s).frame);
  rig.push(ScreenSession::Acquired{true, std::nullopt});  // unknown: whole
  ASSERT_TRUE(rig.mailbox->take_wait(10s).frame);
  std::lock_guard l(rig.script->mu);
  EXPECT_EQ(rig.script->partial, 1);
  EXPECT_EQ(rig.script->whole, 3);
}

TEST(CaptureThread, PausedThreadHoldsNoSession) {
  Rig rig;
  ASSERT_TRUE(rig.mailbox->take_wait(10s).frame);
  rig.globals.capture_paused = true;
  std::this_thread::sleep_for(100ms);
  const int opens = rig.script->opens;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.script->opens, opens);
  EXPECT_FALSE(rig.mailbox->take_wait(100ms).frame);
  rig.globals.capture_paused = false;
  ASSERT_TRUE(rig.mailbox->take_wait(10s).frame);  // a new session, a new whole picture
  EXPECT_EQ(rig.script->opens, opens + 1);
}

}  // namespace
}  // namespace quelt

// Waiting for the screen over the process's change tracking, with changes
// the test puts in: the reply comes when the screen settles, on a change or
// at the deadline, and never later than the change notification allows.
#include "computer/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agents/status.h"
#include "capture/damage.h"
#include "computer/questions.h"
#include "computer/test_fakes.h"
#include "testing/temp_dir.h"

namespace quelt::computer {
namespace {

using std::chrono::milliseconds;

class WaitForChange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    displays_ = std::make_shared<FakeDisplays>();
    // Display 3 is watched by the starved-capture tests alone.
    displays_->list = {display(1, 1920, 1080, 0, false), display(2, 2560, 1600, 1920, true),
                       display(3, 1280, 720, 4480, false)};
    services_ = std::make_shared<AgentServices>();
    services_->context.displays = displays_;
  }
  void SetUp() override { services_->questions = std::make_shared<QuestionBoard>(dir_.path() / "agent-status.json"); }

  static Outcome wait(const std::string& body) {
    auto action = messages::action_from_text(R"({"action":"wait_for_change")" + body + "}");
    if (!action) return make_error("decode: " + action.error().message);
    return agent_act(*services_, AgentCall{}, *action);
  }
  // A change of the top-left tile of display 2 (2560 x 1600 desktop pixels).
  static void change_at(uint32_t x = 0, uint32_t y = 0) {
    damage_map().apply_rects(2, 2560, 1600, {DamageRect{x, y, x + 16, y + 16}});
  }

  // Lives as long as the comparing threads it starts.
  static inline std::shared_ptr<FakeDisplays> displays_;
  testing::TempDir dir_;
  static AgentStatusStore& store() { return services_->questions->status; }
  static inline std::shared_ptr<AgentServices> services_;
};

TEST_F(WaitForChange, StillScreenSettlesAfterTheIdleTime) {
  auto out = wait("");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["changed"], false);
  EXPECT_EQ((*out)["timed_out"], false);
  EXPECT_GE((*out)["waited_ms"].get<uint64_t>(), 300u);
  EXPECT_LT((*out)["waited_ms"].get<uint64_t>(), 1500u);
  EXPECT_EQ((*out)["seq"], damage_map().generation());
  // The reply's members, in their order, and no `seq` or `now` added on top.
  std::vector<std::string> keys;
  for (const auto& [k, v] : out->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"changed", "timed_out", "seq", "waited_ms"}));
}

TEST_F(WaitForChange, ChangingScreenTimesOutChanged) {
  std::atomic<bool> done{false};
  std::thread video([&] {
    while (!done) {
      change_at();
      std::this_thread::sleep_for(milliseconds(40));
    }
  });
  auto out = wait(R"(,"timeout_ms":1000)");
  done = true;
  video.join();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["changed"], true);
  EXPECT_EQ((*out)["timed_out"], true);
  EXPECT_GE((*out)["waited_ms"].get<uint64_t>(), 1000u);
  EXPECT_LT((*out)["waited_ms"].get<uint64_t>(), 2500u);
}

// A capture that is slow to come round has seen nothing: the screen counts
// as settled only once a look after the idle time found it still, so the
// change the late round brings is in the answer.
TEST_F(WaitForChange, AStarvedCaptureIsNoStillScreen) {
  displays_->no_picture = true;  // the comparing thread gets no pictures: nothing looks
  std::atomic<bool> done{false};
  std::thread capture([&] {
    std::this_thread::sleep_for(milliseconds(800));
    damage_map().apply_rects(3, 1280, 720, {DamageRect{0, 0, 16, 16}});
    while (!done) {
      damage_map().note_look(3);
      std::this_thread::sleep_for(milliseconds(40));
    }
  });
  auto out = wait(R"(,"display":3,"timeout_ms":20000)");
  done = true;
  capture.join();
  displays_->no_picture = false;
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["changed"], true);
  EXPECT_EQ((*out)["timed_out"], false);
}

// With no look at all there is nothing to call settled: the wait runs to its
// limit and says it did.
TEST_F(WaitForChange, NoLookAtAllTimesOut) {
  displays_->no_picture = true;
  auto out = wait(R"(,"display":3,"timeout_ms":700)");
  displays_->no_picture = false;
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["changed"], false);
  EXPECT_EQ((*out)["timed_out"], true);
  EXPECT_GE((*out)["waited_ms"].get<uint64_t>(), 700u);
}

TEST_F(WaitForChange, ChangeWaitsForAChangeAndWakesOnIt) {
  auto still = wait(R"(,"change":true,"timeout_ms":400)");
  ASSERT_TRUE(still) << still.error().message;
  EXPECT_EQ((*still)["changed"], false);
  EXPECT_EQ((*still)["timed_out"], true);
  EXPECT_GE((*still)["waited_ms"].get<uint64_t>(), 400u);

  std::thread later([] {
    std::this_thread::sleep_for(milliseconds(200));
    change_at();
  });
  auto woken = wait(R"(,"change":true,"timeout_ms":5000)");
  later.join();
  ASSERT_TRUE(woken) << woken.error().message;
  EXPECT_EQ((*woken)["changed"], true);
  EXPECT_EQ((*woken)["timed_out"], false);
  EXPECT_GE((*woken)["waited_ms"].get<uint64_t>(), 195u);
  EXPECT_LT((*woken)["waited_ms"].get<uint64_t>(), 1500u);
  EXPECT_EQ((*woken)["seq"], damage_map().generation());
}

TEST_F(WaitForChange, SinceCountsChangesBeforeTheCall) {
  const uint64_t before = damage_map().generation();
  change_at();
  auto out = wait(R"(,"change":true,"timeout_ms":5000,"since":)" + std::to_string(before));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["changed"], true);
  EXPECT_EQ((*out)["timed_out"], false);
  EXPECT_LT((*out)["waited_ms"].get<uint64_t>(), 1000u);
  // Without `since` the same change is history.
  auto fresh = wait(R"(,"change":true,"timeout_ms":200)");
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ((*fresh)["changed"], false);
}

TEST_F(WaitForChange, OnlyChangesInTheRegionCount) {
  // The default screenshot of display 2 is 1280 x 800: its left half is x < 640.
  std::thread right([] {
    std::this_thread::sleep_for(milliseconds(100));
    change_at(2000, 800);
  });
  auto out = wait(R"(,"change":true,"timeout_ms":500,"region":[0,0,640,800])");
  right.join();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["changed"], false);
  EXPECT_EQ((*out)["timed_out"], true);

  std::thread left([] {
    std::this_thread::sleep_for(milliseconds(100));
    change_at(1000, 800);
  });
  auto in = wait(R"(,"change":true,"timeout_ms":3000,"region":[0,0,640,800])");
  left.join();
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ((*in)["changed"], true);
  EXPECT_EQ((*in)["timed_out"], false);
}

TEST_F(WaitForChange, ZeroTimeoutEndsAtOnce) {
  struct Case {
    const char* args;
    bool timed_out;
  } cases[] = {{R"(,"timeout_ms":0)", true}, {R"(,"timeout_ms":0,"idle_ms":0)", false}};
  for (const auto& c : cases) {
    auto out = wait(c.args);
    ASSERT_TRUE(out) << c.args << ": " << out.error().message;
    EXPECT_EQ((*out)["timed_out"], c.timed_out) << c.args;
    EXPECT_LT((*out)["waited_ms"].get<uint64_t>(), 500u) << c.args;
  }
}

TEST_F(WaitForChange, RefusalsBeforeAnyWait) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"(,"region":[0,0,0,10])", "region needs a width and a height"},
      {R"(,"region":[0,0,10,-1])", "region needs a width and a height"},
      {R"(,"region":[-50,0,50,10])", "region is off the screenshot (1280×800 pixels)"},
      {R"(,"region":[1280,0,10,10])", "region is off the screenshot (1280×800 pixels)"},
      {R"(,"display":1,"region":[0,720,10,10])", "region is off the screenshot (1280×720 pixels)"},
      {R"(,"display":9)", "no display 9"},
  };
  for (const auto& c : cases) {
    auto out = wait(c.args);
    ASSERT_FALSE(out) << c.args;
    EXPECT_EQ(out.error().message, c.error) << c.args;
  }
  store().set("stop");
  auto stopped = wait("");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kStoppedText);
}

}  // namespace
}  // namespace quelt::computer

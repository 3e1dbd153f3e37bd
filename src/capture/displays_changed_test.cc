// Display-change handling over a scripted platform whose two views of the
// desktop (monitors and outputs) can disagree.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <map>
#include <sstream>

#include "capture/damage.h"
#include "capture/video_state.h"

namespace quelt {
namespace {

class TwoViews : public CapturePlatform {
 public:
  Result<std::vector<OutputEntry>> list_outputs() override {
    ++output_listings;
    if (fail) return make_error("no session");
    return outputs;
  }
  std::vector<MonitorEntry> list_monitors() override { return monitors; }
  std::optional<WindowRect> window_bounds(uint32_t h) override {
    auto it = windows.find(h);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  Result<std::vector<WindowEntry>> list_windows() override { return std::vector<WindowEntry>{}; }

  void set(std::vector<OutputEntry> outs) {
    outputs = outs;
    monitors.clear();
    for (auto& o : outs)
      monitors.push_back({o.name, {int32_t(o.x), int32_t(o.y), int32_t(o.x + o.width), int32_t(o.y + o.height)}});
  }
  std::vector<OutputEntry> outputs;
  std::vector<MonitorEntry> monitors;
  std::map<uint32_t, WindowRect> windows;
  bool fail = false;
  int output_listings = 0;
};

struct ChangesRig {
  std::shared_ptr<TwoViews> platform = std::make_shared<TwoViews>();
  std::shared_ptr<VideoGlobals> flags = std::make_shared<VideoGlobals>();
  VideoGlobals& globals = *flags;
  DamageMap damage;
  std::shared_ptr<VideoState> state;
  std::ostringstream log;
  std::shared_ptr<spdlog::logger> old = spdlog::default_logger();

  explicit ChangesRig(std::vector<OutputEntry> outs) {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    platform->set(std::move(outs));
    VideoOptions opt;
    opt.pauses_when_idle = false;
    state =
        std::make_shared<VideoState>(platform, DisplayThreadStarter{}, FrameBroadcast::make(8), opt, flags, &damage);
    EXPECT_TRUE(state->list_displays().ok());
  }
  ~ChangesRig() { spdlog::set_default_logger(old); }
};

const OutputEntry kA{"A", 0, 0, 1920, 1080}, kB{"B", 1920, 0, 1920, 1080};

TEST(DisplaysChanged, NothingChangedListsNothing) {
  ChangesRig rig({kA});
  const int before = rig.platform->output_listings;
  const std::string logged = rig.log.str();
  rig.state->displays_changed();
  rig.state->displays_changed();
  EXPECT_EQ(rig.platform->output_listings, before);
  EXPECT_EQ(rig.log.str(), logged);
}

TEST(DisplaysChanged, MonitorListIsStoredOnlyWhenBothViewsAgree) {
  ChangesRig rig({kA});
  // Two monitors, but the outputs still show one: reconciled, and listed again next time.
  rig.platform->monitors.push_back({"B", {1920, 0, 3840, 1080}});
  const int before = rig.platform->output_listings;
  rig.state->displays_changed();
  rig.state->displays_changed();
  EXPECT_EQ(rig.platform->output_listings, before + 2);
  rig.platform->outputs.push_back(kB);
  rig.state->displays_changed();
  EXPECT_TRUE(rig.state->display_present(1));
  rig.state->displays_changed();
  EXPECT_EQ(rig.platform->output_listings, before + 3);  // agreed and stored: no more listings
}

TEST(DisplaysChanged, FailedListingWarnsAndIsRetried) {
  ChangesRig rig({kA});
  rig.platform->set({kA, kB});
  rig.platform->fail = true;
  rig.state->displays_changed();
  EXPECT_NE(rig.log.str().find("displays changed, but listing them failed: no session"), std::string::npos);
  EXPECT_FALSE(rig.state->display_present(1));
  rig.platform->fail = false;
  rig.state->displays_changed();
  EXPECT_TRUE(rig.state->display_present(1));
  EXPECT_NE(rig.log.str().find("display 1 (B) added"), std::string::npos);
}

TEST(DisplaysChanged, CapturedWindowFollowsToTheDisplayHoldingMoreOfIt) {
  struct Case {
    WindowRect to;
    std::optional<uint32_t> display;  // none: stays where it was
  };
  const Case cases[] = {
      {{2000, 100, 2400, 500}, 1},
      {{1720, 100, 2120, 500}, 1},   // equal parts: the later display
      {{1500, 100, 2000, 500}, {}},  // mostly on A, where it already is
      {{5000, 100, 5400, 500}, {}},  // on no display
  };
  for (const auto& c : cases) {
    ChangesRig rig({kA, kB});
    rig.platform->windows[7] = {100, 100, 500, 500};
    ASSERT_TRUE(rig.state->open_capture(CaptureTarget::window(7)).ok());
    auto slots = *rig.state->list_displays();
    slots[0]->keyframe_wanted = false;
    rig.platform->windows[7] = c.to;
    rig.state->displays_changed();
    const uint32_t at = c.display.value_or(0);
    EXPECT_EQ(slots[at]->window.load(), 7u);
    EXPECT_EQ(slots[at]->stream.load(), 0);
    EXPECT_EQ(slots[1 - at]->stream.load(), -1);
    EXPECT_EQ(slots[1 - at]->window.load(), 0u);
    auto sel = rig.state->selected_displays();
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].id, 7u);
    if (c.display) {
      EXPECT_TRUE(slots[1]->keyframe_wanted);
      EXPECT_NE(rig.log.str().find("window 7 moved to display 1"), std::string::npos);
    } else {
      EXPECT_EQ(rig.log.str().find("moved"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quelt

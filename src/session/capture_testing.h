// Test pieces for capture switching: the test displays with a window list
// that can fail, lose or move windows and thumbnails that can fail, an
// injector that records, and a host whose viewer broadcast is kept.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "capture/target_switch.h"
#include "testmode/displays.h"

namespace quelt::session::testing {

class WatchedDisplays : public TestDisplays {
 public:
  WatchedDisplays() : TestDisplays(TestSize{256, 144}, 30) {}
  Result<std::vector<WindowEntry>> list_windows() override {
    std::lock_guard lock(mu);
    ++listings;
    if (listing_fails) return make_error("listing failed");
    auto all = TestDisplays::list_windows();
    std::vector<WindowEntry> out;
    for (auto& w : *all) {
      if (closed.count(w.id)) continue;
      w.x += shift;
      out.push_back(w);
    }
    return out;
  }
  std::optional<ScaledPicture> screenshot(uint32_t display, Box limit) override {
    {
      std::lock_guard lock(mu);
      if (no_picture.count(display)) return std::nullopt;
    }
    return TestDisplays::screenshot(display, limit);
  }
  Result<std::vector<DisplayDesc>> all_displays() override {
    std::lock_guard lock(mu);
    if (displays_fail) return make_error("no display list");
    return TestDisplays::all_displays();
  }
  std::mutex mu;
  bool listing_fails = false;
  bool displays_fail = false;
  std::atomic<int> listings{0};
  double shift = 0;
  std::set<uint32_t> closed;
  std::set<uint32_t> no_picture;
};

class RecordingInjector : public InputInjector {
 public:
  void handle_event(const InputEvent&) override {}
  void paste() override {}
  void release_all() override {}
  void set_stream_displays(std::vector<uint32_t> displays) override {
    std::lock_guard lock(mu);
    streamed = std::move(displays);
  }
  void set_pointer_region(std::optional<ScreenRect> r) override {
    std::lock_guard lock(mu);
    region = r;
  }
  void move_to_display(uint32_t, float, float) override {}
  bool type_text(const std::string&) override { return true; }
  std::optional<ScreenRect> region_now() {
    std::lock_guard lock(mu);
    return region;
  }
  std::mutex mu;
  std::vector<uint32_t> streamed;
  std::optional<ScreenRect> region;
};

struct SwitchRig {
  std::shared_ptr<WatchedDisplays> displays = std::make_shared<WatchedDisplays>();
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<messages::ServerMsg>> broadcast = std::make_shared<std::vector<messages::ServerMsg>>();
  std::shared_ptr<CaptureSwitchHost> host = std::make_shared<CaptureSwitchHost>();
  SwitchRig() {
    host->backend = displays;
    host->injector = injector;
    host->to_viewers = [mu = mu, b = broadcast](const messages::ServerMsg& m) {
      std::lock_guard lock(*mu);
      b->push_back(m);
    };
  }
  template <class T>
  std::vector<T> sent() {
    std::lock_guard lock(*mu);
    std::vector<T> out;
    for (auto& m : *broadcast)
      if (auto* x = std::get_if<T>(&m)) out.push_back(*x);
    return out;
  }
};

}  // namespace quelt::session::testing

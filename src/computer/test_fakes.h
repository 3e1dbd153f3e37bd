// A display source and an injector of a test's own for the agents' actions:
// grey pictures of the listed displays and the events as they were sent.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "agents/test_env.h"
#include "base/clock.h"
#include "capture/video_source.h"
#include "computer/context.h"
#include "input/injector.h"

namespace quelt::computer {

class FakeDisplays : public VideoSource {
 public:
  std::vector<DisplayDesc> list;
  std::atomic<bool> no_picture{false};  // read by the change tracking's comparing thread
  std::vector<DisplayDesc> selected_displays() override { return list; }
  void request_keyframe(std::optional<uint8_t>) override {}
  Result<std::vector<DisplayDesc>> open_capture(const CaptureTarget&) override { return list; }
  Result<std::vector<DisplayDesc>> all_displays() override { return list; }
  void set_bitrate(uint32_t) override {}
  void set_frame_rate(uint32_t) override {}
  Result<std::vector<WindowEntry>> list_windows() override { return std::vector<WindowEntry>{}; }
  std::shared_ptr<const LosslessPicture> lossless_source(uint8_t) override { return nullptr; }
  std::optional<uint64_t> frame_count(uint8_t) override { return 0; }
  void set_lossless(bool) override {}
  // A grey picture scaled to fit the limit, never enlarged.
  std::optional<ScaledPicture> screenshot(uint32_t display, Box limit) override {
    if (no_picture) return std::nullopt;
    for (const auto& d : list) {
      if (d.id != display) continue;
      const double f = std::min({1.0, double(limit.width) / double(d.width), double(limit.height) / double(d.height)});
      ScaledPicture p;
      p.width = std::max<uint64_t>(1, uint64_t(std::llround(double(d.width) * f)));
      p.height = std::max<uint64_t>(1, uint64_t(std::llround(double(d.height) * f)));
      p.pixels.assign(p.width * p.height * 4, 0x40);
      for (size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
      return p;
    }
    return std::nullopt;
  }
};

class Recorder : public InputInjector {
 public:
  std::mutex mu;
  std::vector<InputEvent> events;
  std::vector<std::tuple<uint32_t, float, float>> moves;
  std::vector<std::string> typed;
  bool types = true;
  void handle_event(const InputEvent& e) override {
    std::lock_guard lock(mu);
    events.push_back(e);
  }
  void paste() override {}
  void release_all() override {}
  void set_stream_displays(std::vector<uint32_t>) override {}
  void set_pointer_region(std::optional<ScreenRect>) override {}
  void move_to_display(uint32_t display, float x, float y) override {
    std::lock_guard lock(mu);
    moves.emplace_back(display, x, y);
  }
  bool type_text(const std::string& text) override {
    std::lock_guard lock(mu);
    typed.push_back(text);
    return types;
  }
  void clear() {
    std::lock_guard lock(mu);
    events.clear();
    moves.clear();
    typed.clear();
  }
};

inline DisplayDesc display(uint32_t id, uint64_t w, uint64_t h, double x, bool main) {
  DisplayDesc d;
  d.id = id;
  d.width = w;
  d.height = h;
  d.x = x;
  d.points_width = double(w);
  d.points_height = double(h);
  d.main = main;
  return d;
}

// The call of a grant's agent with that id.
inline AgentCall remote_call(const std::string& id) { return AgentCall{id, "Remote", "qtc_" + id, std::nullopt}; }

// A configuration folder whose agents store holds live grants of these ids.
inline void write_grants(const testing::AgentsEnv& env, const std::vector<std::string>& ids) {
  oauth::Store store;
  for (const auto& id : ids) {
    oauth::Grant g;
    g.id = id;
    g.client_id = "qtc_" + id;
    g.client_name = "Remote";
    g.domain = "remote.example";
    g.subject = "user";
    g.scopes = {"computer:use"};
    g.created = g.last_used = unix_time_s();
    store.grants.push_back(std::move(g));
  }
  env.write_store(store);
}

}  // namespace quelt::computer

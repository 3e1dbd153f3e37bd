#include "video/sharp_text.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "capture/video_state.h"
#include "testmode/switch.h"
#include "video/codec_choice.h"

namespace quelt {

namespace {

struct Wishes {
  std::mutex mu;
  std::map<uint64_t, SharpWish> map;
};

Wishes& wishes() {
  static Wishes* w = new Wishes;
  return *w;
}

struct Mode {
  std::mutex mu;
  SharpDecision pair;
  bool announced_on = false;
};

Mode& mode() {
  static Mode* m = new Mode;
  return *m;
}

std::atomic<bool> g_chroma_422_active{false};

}  // namespace

SharpDecision sharp_decide(const std::vector<SharpWish>& list, bool codec_is_hevc, bool backend_422) {
  SharpDecision d;
  if (std::none_of(list.begin(), list.end(), [](const SharpWish& w) { return w.wish == 1; })) return d;
  d.on = true;
  d.chroma_422 = codec_is_hevc && backend_422 &&
                 std::all_of(list.begin(), list.end(), [](const SharpWish& w) { return w.rext == 1; });
  return d;
}

std::string sharp_mode_name(bool announced_on, bool chroma_422_active) {
  if (!announced_on) return "off";
  return chroma_422_active ? "4:2:2" : "sharp";
}

void sharp_queue_evaluate() {
  if (auto host = video_host()) video_job_submit([host] { sharp_evaluate(*host); });
}

void sharp_register_viewer(uint64_t viewer, bool rext) {
  {
    auto& w = wishes();
    std::lock_guard lock(w.mu);
    w.map[viewer] = SharpWish{0, uint8_t(rext ? 1 : 0)};
  }
  sharp_queue_evaluate();
}

void sharp_set_wish(uint64_t viewer, uint8_t wish) {
  {
    auto& w = wishes();
    std::lock_guard lock(w.mu);
    if (auto it = w.map.find(viewer); it != w.map.end()) it->second.wish = wish == 1 ? 1 : 0;
  }
  sharp_queue_evaluate();
}

uint8_t sharp_get(uint64_t viewer) {
  auto& w = wishes();
  std::lock_guard lock(w.mu);
  auto it = w.map.find(viewer);
  return it == w.map.end() ? 0 : it->second.wish;
}

void sharp_forget_session(uint64_t viewer) {
  {
    auto& w = wishes();
    std::lock_guard lock(w.mu);
    w.map.erase(viewer);
  }
  sharp_queue_evaluate();
}

std::vector<SharpWish> sharp_wishes_collect() {
  auto& w = wishes();
  std::lock_guard lock(w.mu);
  std::vector<SharpWish> out;
  out.reserve(w.map.size());
  for (const auto& [key, v] : w.map) out.push_back(v);
  return out;
}

SharpDecision sharp_current() {
  auto& m = mode();
  std::lock_guard lock(m.mu);
  return m.pair;
}

void sharp_evaluate(VideoHost& host) {
  const auto list = sharp_wishes_collect();
  const bool backend_422 = host.backend && host.backend->supports_hevc_422();
  const SharpDecision d = sharp_decide(list, codec_is_hevc(), backend_422);
  bool announced_on;
  {
    auto& m = mode();
    std::lock_guard lock(m.mu);
    if (d == m.pair) return;
    m.pair = d;
    m.announced_on = d.on;
    announced_on = m.announced_on;
  }
  testmode_record("sharp", nlohmann::ordered_json{{"on", d.on}, {"rext", d.chroma_422}});
  spdlog::info("sharp text {}", d.chroma_422 ? "on (HEVC 4:2:2)" : d.on ? "on" : "off");
  if (host.backend) {
    host.backend->set_lossless(d.on);
    g_chroma_422_active = host.backend->set_hevc_422(d.chroma_422);
  }
  if (host.bitrate_force_refresh) host.bitrate_force_refresh();
  video_host_send(host, messages::server::Sharp{sharp_mode_name(announced_on, g_chroma_422_active.load())});
}

}  // namespace quelt

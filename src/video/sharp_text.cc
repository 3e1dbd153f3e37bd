#include "video/sharp_text.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "testmode/switch.h"
#include "video/video_services.h"

namespace quelt {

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

void sharp_queue_evaluate(VideoServices& video) {
  video.submit([&video](VideoHost& host) { sharp_evaluate(video, host); });
}

void sharp_register_viewer(VideoServices& video, uint64_t viewer, bool rext) {
  {
    auto& w = video.sharp;
    std::lock_guard lock(w.wishes_mu);
    w.wishes[viewer] = SharpWish{0, uint8_t(rext ? 1 : 0)};
  }
  sharp_queue_evaluate(video);
}

void sharp_set_wish(VideoServices& video, uint64_t viewer, uint8_t wish) {
  {
    auto& w = video.sharp;
    std::lock_guard lock(w.wishes_mu);
    if (auto it = w.wishes.find(viewer); it != w.wishes.end()) it->second.wish = wish == 1 ? 1 : 0;
  }
  sharp_queue_evaluate(video);
}

uint8_t sharp_get(VideoServices& video, uint64_t viewer) {
  auto& w = video.sharp;
  std::lock_guard lock(w.wishes_mu);
  auto it = w.wishes.find(viewer);
  return it == w.wishes.end() ? 0 : it->second.wish;
}

void sharp_forget_session(VideoServices& video, uint64_t viewer) {
  {
    auto& w = video.sharp;
    std::lock_guard lock(w.wishes_mu);
    w.wishes.erase(viewer);
  }
  sharp_queue_evaluate(video);
}

std::vector<SharpWish> sharp_wishes_collect(VideoServices& video) {
  auto& w = video.sharp;
  std::lock_guard lock(w.wishes_mu);
  std::vector<SharpWish> out;
  out.reserve(w.wishes.size());
  for (const auto& [key, v] : w.wishes) out.push_back(v);
  return out;
}

SharpDecision sharp_current(VideoServices& video) {
  auto& m = video.sharp;
  std::lock_guard lock(m.mode_mu);
  return m.mode;
}

void sharp_evaluate(VideoServices& video, VideoHost& host) {
  const auto list = sharp_wishes_collect(video);
  const bool backend_422 = host.backend && host.backend->supports_hevc_422();
  const SharpDecision d = sharp_decide(list, codec_is_hevc(video), backend_422);
  bool announced_on;
  auto& m = video.sharp;
  {
    std::lock_guard lock(m.mode_mu);
    if (d == m.mode) return;
    m.mode = d;
    m.announced_on = d.on;
    announced_on = m.announced_on;
  }
  testmode_record("sharp", nlohmann::ordered_json{{"on", d.on}, {"rext", d.chroma_422}});
  spdlog::info("sharp text {}", d.chroma_422 ? "on (HEVC 4:2:2)" : d.on ? "on" : "off");
  if (host.backend) {
    host.backend->set_lossless(d.on);
    m.chroma_422_active = host.backend->set_hevc_422(d.chroma_422);
  }
  if (host.bitrate_force_refresh) host.bitrate_force_refresh();
  video_host_send(host, messages::server::Sharp{sharp_mode_name(announced_on, m.chroma_422_active.load())});
}

}  // namespace quelt

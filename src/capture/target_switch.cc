#include "capture/target_switch.h"

#include <spdlog/spdlog.h>

namespace quelt {

namespace {

std::string ids_text(const std::vector<DisplayDesc>& displays) {
  std::string out = "[";
  for (size_t i = 0; i < displays.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(displays[i].id);
  }
  return out + "]";
}

}  // namespace

std::string capture_target_text(const CaptureTarget& target) {
  if (auto* s = std::get_if<CaptureTarget::Single>(&target.v)) {
    return s->index ? "Single(Some(" + std::to_string(*s->index) + "))" : "Single(None)";
  }
  if (std::holds_alternative<CaptureTarget::All>(target.v)) return "All";
  if (auto* w = std::get_if<CaptureTarget::Window>(&target.v)) return "Window(" + std::to_string(w->handle) + ")";
  const auto& a = std::get<CaptureTarget::App>(target.v);
  return "App { display: " + std::to_string(a.display) + ", pid: " + std::to_string(a.pid) +
         ", top: " + (a.top ? "true" : "false") + " }";
}

messages::DisplayEntry display_entry_from(const DisplayDesc& d) {
  return {d.id, d.width, d.height, d.x, d.y, d.points_width, d.points_height, d.main, d.builtin};
}

messages::server::Layout layout_message(const std::vector<DisplayDesc>& streams,
                                        const std::optional<std::vector<DisplayDesc>>& all) {
  messages::server::Layout out;
  for (const auto& d : streams) out.streams.push_back(display_entry_from(d));
  if (all) {
    out.displays.emplace();
    for (const auto& d : *all) out.displays->push_back(display_entry_from(d));
  }
  return out;
}

Result<std::optional<CaptureSwitched>> capture_target_switch(const CaptureSwitchHost& host, const CaptureTarget& target,
                                                             bool conditional, uint64_t generation) {
  std::lock_guard lock(host.switch_mu);
  if (conditional && host.generation.load() != generation) return std::optional<CaptureSwitched>();
  if (!host.backend) return make_error("the host isn't ready yet");
  auto opened = host.backend->open_capture(target);
  if (!opened.ok()) return opened.error();
  std::vector<DisplayDesc> displays = std::move(*opened);
  spdlog::info("now streaming displays {}", ids_text(displays));

  if (host.injector) {
    std::vector<uint32_t> ids;
    for (const auto& d : displays) ids.push_back(d.id);
    std::optional<ScreenRect> crop;
    const bool windowish =
        std::holds_alternative<CaptureTarget::Window>(target.v) || std::holds_alternative<CaptureTarget::App>(target.v);
    if (windowish && !displays.empty()) {
      const auto& f = displays.front();
      crop = ScreenRect{f.x, f.y, f.points_width, f.points_height};
    }
    host.injector->set_stream_displays(std::move(ids));
    host.injector->set_pointer_region(crop);
  }

  const uint64_t now = host.generation.fetch_add(1) + 1;
  std::optional<std::vector<DisplayDesc>> all;
  if (auto listed = host.backend->all_displays(); listed.ok()) all = std::move(*listed);
  if (host.to_viewers) host.to_viewers(layout_message(displays, all));
  return std::optional<CaptureSwitched>(CaptureSwitched{now, std::move(displays)});
}

uint64_t capture_switch_generation(const CaptureSwitchHost& host) { return host.generation.load(); }

bool capture_set_window_rect(const CaptureSwitchHost& host, uint64_t generation, std::optional<ScreenRect> rect) {
  std::lock_guard lock(host.switch_mu);
  if (host.generation.load() != generation) return false;
  if (host.injector) host.injector->set_pointer_region(rect);
  return true;
}

}  // namespace quelt

// The screenshot action: a scaled picture of one display as a PNG, with
// numbered boxes when a marks source is given.
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "capture/damage.h"
#include "codec/png_crop.h"
#include "computer/actions.h"
#include "computer/guards.h"
#include "video/marks.h"

namespace quelt::computer {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kDefaultWidth = 1280;
constexpr uint32_t kDefaultHeight = 800;
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 2560;
constexpr auto kRetry = 100ms;
constexpr auto kGiveUp = 2s;

uint32_t clamp_side(uint32_t v) { return v < kMinSide + 1 ? kMinSide : std::min(v, kMaxSide); }

// An element drawn only as exactly five numbers, the first a non-negative integer.
void draw_marks(ScaledPicture& pic, const DisplayDesc& d, const Json& source) {
  auto marks = source.find("marks");
  if (marks == source.end() || !marks->is_array()) return;
  const double sx = static_cast<double>(pic.width) / std::max(d.points_width, 1.0);
  const double sy = static_cast<double>(pic.height) / std::max(d.points_height, 1.0);
  for (const Json& m : *marks) {
    if (!m.is_array() || m.size() != 5) continue;
    if (!std::all_of(m.begin(), m.end(), [](const Json& v) { return v.is_number(); })) continue;
    if (!m[0].is_number_unsigned() && !(m[0].is_number_integer() && m[0].get<int64_t>() >= 0)) continue;
    const auto n = m[0].get<uint64_t>();
    const double x = m[1].get<double>(), y = m[2].get<double>(), w = m[3].get<double>(), h = m[4].get<double>();
    marks_draw(pic.pixels, pic.width, pic.height, n, MarkRect{(x - d.x) * sx, (y - d.y) * sy, w * sx, h * sy});
  }
}

}  // namespace

ShotLimit screenshot_limit(std::optional<ShotLimit> asked) {
  const ShotLimit l = asked.value_or(ShotLimit{kDefaultWidth, kDefaultHeight});
  return {clamp_side(l.width), clamp_side(l.height)};
}

Outcome agent_screenshot(AgentServices& s, const AgentCall& call, std::optional<uint32_t> display,
                         std::optional<ShotLimit> limit, const Json* marks_source) {
  if (auto gate = agent_pause_gate(s, call, true); !gate) return gate.error();
  if (auto seen = agent_app_view_check(call); !seen) return seen.error();
  auto d = agent_find_display(s, display);
  if (!d) return d.error();
  const ShotLimit box = screenshot_limit(limit);
  const auto& displays = s.context.displays;
  if (!displays) return make_error(std::string(kNotReady));
  damage_map().watch_display(displays, d->id);
  const uint64_t seq = damage_map().generation();
  std::optional<ScaledPicture> pic;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pic = displays->screenshot(d->id, Box{box.width, box.height});
    if (pic || std::chrono::steady_clock::now() - start >= kGiveUp) break;
    std::this_thread::sleep_for(kRetry);
  }
  if (!pic || pic->width == 0 || pic->height == 0) return make_error("couldn't take a screenshot of that display");
  if (marks_source) draw_marks(*pic, *d, *marks_source);
  LosslessPicture whole{std::move(pic->pixels), pic->width, pic->height, 0};
  auto png = png_encode_crop(whole, PixelRect{0, 0, whole.width, whole.height});
  if (!png) return png.error();
  const auto w = static_cast<uint32_t>(whole.width), h = static_cast<uint32_t>(whole.height);
  s.pointer.screenshot_size_store(agent_actor_name(call), d->id, w, h);
  s.log_step(call, "screenshot", "of display " + std::to_string(d->id), std::nullopt);
  return Json{{"display", d->id},
              {"width", w},
              {"height", h},
              {"seq", seq},
              {"png", base64::encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()))}};
}

}  // namespace quelt::computer

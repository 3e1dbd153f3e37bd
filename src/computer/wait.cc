#include "computer/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "capture/damage.h"

namespace quelt::computer {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint64_t kDefaultTimeoutMs = 10'000;
constexpr uint64_t kLongestMs = 60'000;
constexpr uint64_t kSettleMs = 300;

}  // namespace

Outcome agent_wait_for_change(AgentServices& s, const AgentCall& call, const messages::action::WaitForChange& a) {
  const milliseconds timeout(std::min(a.timeout_ms.value_or(kDefaultTimeoutMs), kLongestMs));
  const milliseconds idle(std::min(a.idle_ms.value_or(a.change ? 0 : kSettleMs), kLongestMs));
  if (auto gate = agent_pause_gate(s, call, true); !gate) return gate.error();
  auto d = agent_find_display(s, a.display);
  if (!d) return d.error();
  std::optional<DamageRegion> region;
  if (a.region) {
    const auto& r = *a.region;
    const double x = r[0], y = r[1], w = r[2], h = r[3];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) {
      return make_error("region needs a width and a height");
    }
    auto [sw, sh] = s.pointer.screenshot_size(agent_actor_name(call), d->id, d->width, d->height);
    sw = std::max<uint32_t>(sw, 1);
    sh = std::max<uint32_t>(sh, 1);
    const double W = sw, H = sh;
    if (x + w <= 0 || y + h <= 0 || x >= W || y >= H) {
      return make_error("region is off the screenshot (" + std::to_string(sw) + "×" + std::to_string(sh) + " pixels)");
    }
    region = DamageRegion{x / W, y / H, w / W, h / H};
  }
  if (!s.context.displays) return make_error(std::string(kNotReady));
  DamageMap& damage = damage_map();
  damage.watch_display(s.context.displays, d->id);

  const auto start = Clock::now();
  const uint64_t baseline = a.since ? *a.since : damage.generation();
  const auto deadline = start + timeout;
  DamageSignal& signal = damage.signal();
  DamageSignal& looks = damage.looks();
  bool timed_out = false;
  for (;;) {
    const uint64_t seen = signal.value();
    const uint64_t looks_seen = looks.value();
    const DamageRegionStats stats = damage.query_region(d->id, region);
    const auto now = Clock::now();
    std::optional<Clock::time_point> settled_at;
    if (!a.change || stats.latest > baseline) settled_at = std::max(start, stats.at) + idle;
    // Still for the idle time means a look came after it and found nothing:
    // a capture slow to come round has seen nothing either way.
    const bool confirmed = settled_at && (idle.count() == 0 || (stats.looked && *stats.looked >= *settled_at));
    if (confirmed && now >= *settled_at) break;
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    if (settled_at && now >= *settled_at) {
      looks.wait_change(looks_seen, std::chrono::ceil<milliseconds>(deadline - now));
    } else {
      const auto until = settled_at ? std::min(deadline, *settled_at) : deadline;
      signal.wait_change(seen, std::chrono::ceil<milliseconds>(until - now));
    }
  }
  const DamageRegionStats last = damage.query_region(d->id, region);
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return Json{{"changed", last.latest > baseline},
              {"timed_out", timed_out},
              {"seq", last.counter},
              {"waited_ms", static_cast<uint64_t>(waited.count())}};
}

}  // namespace quelt::computer

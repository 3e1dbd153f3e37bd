#include "rate/report_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelt::rate {

using namespace std::chrono_literals;

bool report_rate_update(ReportRate& r, const messages::Report& report, Instant now) {
  double lowest = std::numeric_limits<double>::infinity();
  for (double l : r.latencies) lowest = std::min(lowest, l);

  const auto& latency = report.latency_ms;
  if (latency && std::isfinite(*latency) && *latency > 0) {
    r.latencies.push_back(*latency);
    if (r.latencies.size() > kReportLatencies) r.latencies.pop_front();
  }
  if (r.dropped_at && now - *r.dropped_at > 60s) r.recovering = 0;

  const bool congested = report.dropped != 0 || (latency && std::isfinite(lowest) && *latency > lowest + 40);
  const bool keeps_up = !report.received_bps || *report.received_bps >= 0.4 * r.target;
  const double cap = r.cap, target = r.target;

  uint32_t n = r.target;
  if (r.probing && !congested) {
    if (keeps_up && report.frames != 0) n = std::min(bitrate_u32(1.5 * target), r.cap);
  } else if (congested) {
    r.probing = false;
    r.dropped_at = now;
    r.recovering = 1;
    r.rate_at_drop = r.target;
    n = std::max(bitrate_u32(0.08 * cap), bitrate_u32(0.7 * target));
  } else {
    // A clock reading before the decrease counts as no time passed.
    const bool waited = !r.dropped_at || (now >= *r.dropped_at && now - *r.dropped_at >= 2s);
    if (waited && report.frames != 0 && keeps_up) {
      if (r.recovering == 1) {
        const uint32_t ceiling = bitrate_u32(0.85 * r.rate_at_drop);
        n = r.target < ceiling ? std::min(bitrate_u32(target + 0.1 * cap), ceiling) : bitrate_u32(target + 0.02 * cap);
      } else {
        n = bitrate_u32(target + 0.1 * cap);
      }
      n = std::min(n, r.cap);
    }
  }

  if (n == r.target) return false;
  if (n > r.target && n - r.target < bitrate_u32(0.02 * cap) && (n == r.target || n != r.cap)) return false;
  r.target = n;
  return true;
}

}  // namespace quelt::rate

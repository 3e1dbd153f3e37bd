// The host's shared bitrate target as the viewers' network reports move it:
// congestion (dropped frames, a latency rise) lowers it for everyone, clean
// reports from viewers that keep up raise it again towards the ceiling.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "messages/hello.h"
#include "rate/flow.h"

namespace quelt::rate {

inline constexpr size_t kReportLatencies = 30;

struct ReportRate {
  std::deque<double> latencies;  // oldest first
  uint32_t recovering = 0;       // 1 within 60 s of a decrease
  uint32_t rate_at_drop = 0;
  std::optional<Instant> dropped_at;
  uint32_t cap = 0;
  uint32_t target = 0;
  bool probing = false;

  explicit ReportRate(uint32_t ceiling) : cap(ceiling), target(ceiling) {}
};

// Returns whether `target` changed.
bool report_rate_update(ReportRate& r, const messages::Report& report, Instant now);

}  // namespace quelt::rate

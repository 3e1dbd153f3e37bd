#include "remote/link_control.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "rate/demand.h"

namespace quelt::remote {

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kBudgetMin = 32'768;
constexpr uint64_t kBudgetMax = 262'144;
constexpr uint64_t kOtherDropAbove = 524'287;
constexpr uint64_t kStandingMax = 131'072;
constexpr uint32_t kCapFloor = 250'000;
constexpr double kCapLifted = 100'000'000;

uint16_t u16_at(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

uint32_t u32_at(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
         (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4'294'967'295.0) return 4'294'967'295u;
  return static_cast<uint32_t>(v);
}

std::string cap_text(std::optional<uint32_t> cap) {
  if (!cap) return "none";
  return fmt::format("{:.1f} Mbps", *cap / 1'000'000.0);
}

}  // namespace

BridgeLinkControl::BridgeLinkControl(bool rtp_video, Instant now, BridgeLinkEnv env)
    : rtp_video_(rtp_video),
      window_start_(now),
      last_keyframe_request_(now),
      last_drop_report_(now),
      last_drop_summary_(now),
      env_(std::move(env)) {
  if (env_.masks != nullptr) rate_slot_.emplace(*env_.masks, env_.session_number);
}

BridgeLinkControl::~BridgeLinkControl() { end(); }

void BridgeLinkControl::end() { rate_slot_.reset(); }

uint64_t BridgeLinkControl::budget() const {
  const uint64_t b = env_.target_bitrate ? env_.target_bitrate() : 0;
  if (b == 0) return kBudgetMax;
  return std::clamp<uint64_t>(b / 8 * 120 / 1000, kBudgetMin, kBudgetMax);
}

uint64_t BridgeLinkControl::queued(uint64_t buffered) const {
  if (buffered > kBudgetMax) return buffered;
  return buffered > standing_queue_ ? buffered - standing_queue_ : 0;
}

void BridgeLinkControl::report(Instant now) {
  if (rate_slot_) rate::flow_update_display_masks(*rate_slot_, flow_, now);
}

void BridgeLinkControl::set_demand(bool on, uint32_t cap) {
  if (env_.demand != nullptr) env_.demand->video_demand_set(env_.peer_id, on, cap);
}

void BridgeLinkControl::downlink_datagram(std::span<const uint8_t> d, DatagramChannel* channel, Instant now) {
  if (channel != nullptr) {
    const uint64_t a = channel->buffered_amount();
    min_buffered_ = min_buffered_ ? std::min(*min_buffered_, a) : a;
    const uint64_t q = queued(a);
    const uint64_t b = budget();
    rate::flow_on_transport_progress(flow_, a, now);

    bool forward = false;
    const bool fresh_video = d.size() >= 20 && d[0] == 1 && (d[1] & 0x08) == 0;
    if (fresh_video) {
      const size_t display = std::min<size_t>(d[1] >> 4, 3);
      const uint32_t frame = u32_at(d, 8);
      const uint64_t fragments = u16_at(d, 4);
      const bool keyframe = (d[1] & 0x01) != 0;
      DisplaySend& s = display_send_[display];
      if (s.mode != DisplayMode::kUnset && s.last_frame == frame) {
        forward = s.mode == DisplayMode::kSend;
      } else {
        bool send = false;
        if (keyframe) {
          send = q < b / 2;
        } else if (s.mode == DisplayMode::kDrop) {
          send = false;
        } else if (fragments * 1'250 + q <= b) {
          send = true;
        } else {
          send = q < b / 4;
        }
        s.last_frame = frame;
        s.mode = send ? DisplayMode::kSend : DisplayMode::kDrop;
        if (!send) ++dropped_frames_;
        forward = send;
      }
    } else {
      forward = q <= kOtherDropAbove;
    }

    if (forward) {
      if (channel->offer(d)) {
        window_sent_ += d.size();
        if (d.size() >= 20 && d[0] == 1) {
          rate::flow_record_sent(flow_, static_cast<uint8_t>(d[1] >> 4), u32_at(d, 8), d.size(), now);
        } else {
          rate::flow_add_sent_bytes(flow_, d.size());
        }
      }
    } else {
      ++dropped_packets_;
      ++window_dropped_;
    }

    report(now);

    if (acks_seen_) {
      dropped_frames_ = 0;
    } else if (dropped_frames_ > 0 && now - last_drop_report_ >= 1s) {
      messages::Report r;
      r.dropped = dropped_frames_;
      r.frames = 1;
      if (env_.net_stats_apply) env_.net_stats_apply(r);
      dropped_frames_ = 0;
      last_drop_report_ = now;
    }

    // With no target the budget is its largest, so a quarter is 65,536.
    const uint64_t quarter = b / 4;
    for (uint8_t i = 0; i < 4; ++i) {
      if (display_send_[i].mode != DisplayMode::kDrop) continue;
      if (q < quarter && now - last_keyframe_request_ >= 500ms) {
        last_keyframe_request_ = now;
        const uint8_t request[2] = {4, i};
        if (env_.send_datagram) env_.send_datagram(request);
      }
    }
  }

  if (dropped_packets_ > 0 && now - last_drop_summary_ >= 5s) {
    spdlog::info("remote peer ({}): bridge dropped {} packets (link backed up; {} KB in flight, link cap {})",
                 env_.peer_text, dropped_packets_, standing_queue_ / 1024, cap_text(link_cap_));
    dropped_packets_ = 0;
    last_drop_summary_ = now;
  }
}

void BridgeLinkControl::on_frame_ack(uint8_t display, std::chrono::microseconds delay, uint32_t frame, Instant now) {
  if (!acks_seen_) {
    acks_seen_ = true;
    set_demand(false, 0);
    spdlog::debug("remote peer ({}): frames acknowledged; the host paces video by them", env_.peer_text);
  }
  rate::flow_on_frame_ack(flow_, display, frame, delay, now);
  report(now);
}

void BridgeLinkControl::drain_tick(DatagramChannel* channel, bool video_wanted, Instant now) {
  if (channel == nullptr) return;
  rate::flow_on_transport_progress(flow_, channel->buffered_amount(), now);
  if (!video_wanted) rate::flow_clear(flow_);
  report(now);
}

void BridgeLinkControl::link_tick(DatagramChannel* channel, bool video_wanted, Instant now) {
  if (!video_wanted) {
    if (link_cap_) {
      link_cap_.reset();
      set_demand(false, 0);
    }
    clear_seconds_ = 0;
    window_dropped_ = 0;
    window_start_ = now;
    return;
  }
  if (channel == nullptr) {
    window_dropped_ = 0;
    window_start_ = now;
    return;
  }
  const uint64_t a = channel->buffered_amount();
  const uint64_t q = queued(a);
  const uint64_t target = env_.target_bitrate ? env_.target_bitrate() : 0;
  const uint64_t half = budget() / 2;

  if (min_buffered_) {
    standing_queue_ = std::min({*min_buffered_, target / 8 * 400 / 1000, kStandingMax});
    min_buffered_.reset();
  }

  const double elapsed = std::max(std::chrono::duration<double>(now - window_start_).count(), 0.001);
  const int64_t delivered_signed =
      static_cast<int64_t>(window_sent_) - static_cast<int64_t>(a) + static_cast<int64_t>(window_start_buffered_);
  const double rate = static_cast<double>(std::max<int64_t>(delivered_signed, 0)) * 8 / elapsed;
  window_sent_ = 0;
  window_start_buffered_ = a;

  const std::optional<uint32_t> before = link_cap_;
  bool decided = false;
  if (window_dropped_ > 0) {
    clear_seconds_ = 0;
    uint32_t next = clamp_u32(0.85 * rate);
    if (link_cap_) next = std::min(next, clamp_u32(0.85 * *link_cap_));
    link_cap_ = std::max(next, kCapFloor);
    decided = true;
  } else if (q > half) {
    clear_seconds_ = 0;
    uint32_t next = clamp_u32(0.85 * rate);
    if (link_cap_) next = std::min(next, *link_cap_);
    link_cap_ = std::max(next, kCapFloor);
    decided = true;
  } else if (link_cap_) {
    ++clear_seconds_;
    if (clear_seconds_ >= 3) {
      const double raised = 1.15 * *link_cap_;
      if (raised >= kCapLifted) {
        link_cap_.reset();
        spdlog::debug("remote peer ({}): link cap lifted", env_.peer_text);
        set_demand(false, 0);
      } else {
        link_cap_ = clamp_u32(raised);
        decided = true;
      }
    } else {
      decided = true;
    }
  }
  if (decided && link_cap_ && (!before || *before != *link_cap_)) {
    spdlog::debug("remote peer ({}): link carries ~{:.1f} Mbps of video", env_.peer_text, *link_cap_ / 1'000'000.0);
    set_demand(true, *link_cap_);
  }
  window_dropped_ = 0;
  window_start_ = now;
}

}  // namespace quelt::remote

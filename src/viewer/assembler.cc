#include "viewer/assembler.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace quelt::viewer {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr Clock::duration kBackoffStart = milliseconds(250);
constexpr Clock::duration kBackoffMax = seconds(1);
constexpr Clock::duration kFirstRequestGrace = seconds(1);
constexpr Clock::duration kStallFloor = milliseconds(250);
constexpr size_t kReadyLimit = 300;
constexpr Clock::duration kNackRepeat = milliseconds(250);
constexpr Clock::duration kGapDue = milliseconds(60);
constexpr Clock::duration kTailDue = milliseconds(250);
constexpr size_t kIndicesPerRequest = 500;
constexpr uint32_t kWholeFrameWindow = 32;
constexpr Clock::duration kWholeFrameRepeat = milliseconds(250);
constexpr size_t kWholeFrameMemory = 64;
constexpr Clock::duration kKeyframeLimit = seconds(4);
// Our own bound: a host that keeps starting frames and never finishes them
// cannot make the viewer keep more than this many.
constexpr size_t kPendingLimit = 128;

void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes assembler_event_datagram(const AssemblerEvent& event, uint8_t display) {
  Bytes out;
  if (const auto* ack = std::get_if<Ack>(&event)) {
    out = {kind_byte(DatagramKind::kFrameAck), display, 0, 0};
    put_u32(out, ack->frame);
  } else if (std::holds_alternative<KeyframeRequest>(event)) {
    out = {kind_byte(DatagramKind::kKeyframeRequest), display};
  } else if (const auto* nack = std::get_if<Nack>(&event)) {
    out = proto_retransmit_request_build(display, nack->frame, nack->indices);
  }
  return out;
}

FrameAssembler::FrameAssembler(Instant now) { reset(now); }

void FrameAssembler::reset(Instant now) {
  events_.clear();
  delivered_.clear();
  newest_.reset();
  skipped_through_.reset();
  last_delivered_.reset();
  started_ = now;
  keyframe_backoff_ = kBackoffStart;
  stall_since_.reset();
  keyframe_requested_at_.reset();
  whole_frame_requests_.clear();
  pending_.clear();
  ready_.clear();
  dropped_ = 0;
  waiting_keyframe_ = true;
  stream_hevc_.reset();
}

std::vector<AssemblerEvent> FrameAssembler::take_events() { return std::exchange(events_, {}); }
std::vector<DeliveredFrame> FrameAssembler::take_delivered() { return std::exchange(delivered_, {}); }

void FrameAssembler::push_fragment(const FragmentHeader& h, ByteView datagram, Instant now) {
  const uint32_t f = h.sequence;
  if (nack_ &&
      (ready_.count(f) || (skipped_through_ && f <= *skipped_through_) || (last_delivered_ && f <= *last_delivered_))) {
    return;
  }
  auto it = pending_.find(f);
  if (it == pending_.end()) {
    PendingFrame pf;
    pf.fragments.resize(h.count == 0 ? 1 : h.count);
    pf.first_seen = now;
    pf.timestamp = h.timestamp;
    pf.checksum = h.checksum;
    pf.keyframe = h.flags & frame_flags::kKeyframe;
    pf.hevc = h.flags & frame_flags::kHevc;
    pf.keeps_patches = h.flags & frame_flags::kUnchanged;
    it = pending_.emplace(f, std::move(pf)).first;
  }
  newest_ = newest_ ? std::max(*newest_, f) : f;
  PendingFrame& pf = it->second;
  pf.last_seen = now;
  pf.highest_index = std::max(pf.highest_index, h.index);
  if (h.index >= pf.fragments.size() || pf.fragments[h.index]) return;
  ByteView payload = datagram.size() > kFragmentHeaderSize ? datagram.subspan(kFragmentHeaderSize) : ByteView{};
  pf.fragments[h.index] = Bytes(payload.begin(), payload.end());
  if (++pf.received < pf.fragments.size()) {
    bound_memory(now);
    return;
  }
  PendingFrame done = std::move(pf);
  pending_.erase(it);
  complete(f, std::move(done), now);
  bound_memory(now);
}

void FrameAssembler::complete(uint32_t f, PendingFrame pf, Instant now) {
  if (!nack_) {
    pending_.erase(pending_.begin(), pending_.upper_bound(f));
    bool in_order = last_delivered_ && stream_hevc_ && *stream_hevc_ == pf.hevc && !waiting_keyframe_ &&
                    f == static_cast<uint32_t>(*last_delivered_ + 1);
    if (pf.keyframe || in_order) {
      deliver(f, std::move(pf), now);
    } else {
      ++dropped_;
      request_keyframe(now);
      events_.push_back(Ack{f});
    }
    return;
  }
  ready_.emplace(f, std::move(pf));
  for (;;) {
    auto take = ready_.end();
    if (last_delivered_ && !waiting_keyframe_) take = ready_.find(static_cast<uint32_t>(*last_delivered_ + 1));
    if (take == ready_.end()) {
      take = std::find_if(ready_.begin(), ready_.end(), [](const auto& e) { return e.second.keyframe; });
    }
    if (take == ready_.end()) return;
    uint32_t n = take->first;
    PendingFrame frame = std::move(take->second);
    ready_.erase(take);
    if (frame.keyframe) {
      pending_.erase(pending_.begin(), pending_.lower_bound(n));
      ready_.erase(ready_.begin(), ready_.lower_bound(n));
      if (n > 0) skipped_through_ = std::max(skipped_through_.value_or(0), n - 1);
    }
    stall_since_.reset();
    deliver(n, std::move(frame), now);
  }
}

void FrameAssembler::deliver(uint32_t f, PendingFrame pf, Instant now) {
  size_t total = 0;
  for (const auto& piece : pf.fragments) total += piece->size();
  DeliveredFrame out;
  out.data.reserve(total);
  for (const auto& piece : pf.fragments) out.data.insert(out.data.end(), piece->begin(), piece->end());
  if (fletcher16(out.data) != pf.checksum) {
    spdlog::warn("viewer: frame {} checksum mismatch ({} bytes)", f, out.data.size());
    ++dropped_;
    request_keyframe(now);
    events_.push_back(Ack{f});
    return;
  }
  waiting_keyframe_ = false;
  if (pf.keyframe) {
    keyframe_backoff_ = kBackoffStart;
    stream_hevc_ = pf.hevc;
  }
  last_delivered_ = f;
  out.timestamp = pf.timestamp;
  out.frame = f;
  out.keyframe = pf.keyframe;
  out.hevc = pf.hevc;
  out.keeps_patches = pf.keeps_patches;
  events_.push_back(Delivered{});
  delivered_.push_back(std::move(out));
}

void FrameAssembler::request_keyframe(Instant now) {
  waiting_keyframe_ = true;
  if (keyframe_requested_at_ && now - *keyframe_requested_at_ < keyframe_backoff_) return;
  keyframe_requested_at_ = now;
  keyframe_backoff_ = std::min(keyframe_backoff_ * 2, kBackoffMax);
  events_.push_back(KeyframeRequest{});
}

void FrameAssembler::erase_through(uint32_t frame) {
  pending_.erase(pending_.begin(), pending_.upper_bound(frame));
  ready_.erase(ready_.begin(), ready_.upper_bound(frame));
}

void FrameAssembler::give_up(Instant now) {
  if (newest_) {
    erase_through(*newest_);
    skipped_through_ = std::max(skipped_through_.value_or(0), *newest_);
  }
  stall_since_.reset();
  ++dropped_;
  request_keyframe(now);
}

void FrameAssembler::nack_frame(uint32_t frame, PendingFrame& pf, bool later_seen, Instant now) {
  if (pf.last_nack && now - *pf.last_nack < kNackRepeat) return;
  std::vector<uint16_t> due;
  const auto idle = now - pf.last_seen;
  for (size_t i = 0; i < pf.fragments.size() && due.size() < kIndicesPerRequest; ++i) {
    if (pf.fragments[i]) continue;
    bool ask = i < pf.highest_index ? idle > kGapDue : (later_seen || idle > kTailDue);
    if (ask) due.push_back(static_cast<uint16_t>(i));
  }
  if (due.empty()) return;
  pf.last_nack = now;
  events_.push_back(Nack{frame, std::move(due)});
}

void FrameAssembler::poll(std::chrono::milliseconds round_trip, Instant now) {
  if (waiting_keyframe_ && pending_.empty() && ready_.empty()) {
    if (now - started_ > kFirstRequestGrace) request_keyframe(now);
    return;
  }
  if (!nack_) return;
  if (!waiting_keyframe_) {
    if (!last_delivered_) return;
    const uint32_t next = *last_delivered_ + 1;
    if (ready_.count(next) || !newest_ || *newest_ < next) {
      stall_since_.reset();
      return;
    }
    if (!stall_since_) stall_since_ = now;
    const Clock::duration limit = std::max<Clock::duration>(round_trip * 3, kStallFloor);
    if (now - *stall_since_ > limit || ready_.size() > kReadyLimit) {
      give_up(now);
      return;
    }
    for (auto& [n, pf] : pending_) nack_frame(n, pf, n < *newest_, now);
    const uint64_t end = std::min<uint64_t>(*newest_, uint64_t{next} + kWholeFrameWindow);
    for (uint64_t k64 = next; k64 < end; ++k64) {
      const auto k = static_cast<uint32_t>(k64);
      if (pending_.count(k) || ready_.count(k)) continue;
      auto asked = whole_frame_requests_.find(k);
      if (asked != whole_frame_requests_.end() && now - asked->second < kWholeFrameRepeat) continue;
      whole_frame_requests_[k] = now;
      events_.push_back(Nack{k, {}});
    }
    if (whole_frame_requests_.size() > kWholeFrameMemory) whole_frame_requests_.clear();
    return;
  }
  auto key = std::find_if(pending_.begin(), pending_.end(), [](const auto& e) { return e.second.keyframe; });
  if (key == pending_.end()) {
    request_keyframe(now);
  } else if (now - key->second.first_seen <= kKeyframeLimit) {
    nack_frame(key->first, key->second, newest_ && key->first < *newest_, now);
  } else {
    pending_.erase(key);
    request_keyframe(now);
  }
}

void FrameAssembler::frame_unavailable(uint32_t frame, Instant now) {
  if (waiting_keyframe_) {
    auto it = pending_.find(frame);
    if (it != pending_.end() && it->second.keyframe) {
      pending_.erase(it);
      request_keyframe(now);
    }
    return;
  }
  if (last_delivered_ && frame == static_cast<uint32_t>(*last_delivered_ + 1)) give_up(now);
}

void FrameAssembler::bound_memory(Instant now) {
  while (pending_.size() > kPendingLimit) {
    pending_.erase(pending_.begin());
    ++dropped_;
  }
  // Past the limit at which the next poll would give up, give up now.
  if (!waiting_keyframe_ && ready_.size() > kReadyLimit + 1) give_up(now);
  // Frames parked while no keyframe has come are useless beyond that limit too.
  while (waiting_keyframe_ && ready_.size() > kReadyLimit + 1) {
    auto delta = std::find_if(ready_.begin(), ready_.end(), [](const auto& e) { return !e.second.keyframe; });
    if (delta == ready_.end()) break;
    ready_.erase(delta);
    ++dropped_;
  }
}

}  // namespace quelt::viewer

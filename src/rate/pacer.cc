#include "rate/pacer.h"

#include "proto/framing.h"

namespace quelt::rate {

using namespace std::chrono_literals;

VideoPacer::VideoPacer(FlowMaskBoard& board, uint64_t session_id, VideoDemand demand, const FrameRateTable* frame_rates)
    : masks_(board, session_id), demand_(std::move(demand)) {
  flow_.frame_rates = frame_rates;
}

void VideoPacer::before_frame(bool acks, uint64_t queued, Instant now) {
  if (acks) flow_enter_ack_mode(flow_);
  flow_on_transport_progress(flow_, queued, now);
}

void VideoPacer::after_frame(uint8_t stream, uint32_t sequence, uint64_t bytes, Instant now) {
  if (bytes > 0) flow_record_sent(flow_, stream, sequence, bytes, now);
  flow_update_display_masks(masks_, flow_, now);
}

void VideoPacer::store_frame(uint8_t stream, uint32_t sequence, std::vector<Datagram> datagrams, Instant now) {
  retransmit_store_insert(store_, stream, sequence, std::move(datagrams), now);
}

void VideoPacer::on_ack(const FrameAck& ack, Instant now) {
  flow_on_frame_ack(flow_, ack.stream, ack.sequence, ack.delay, now);
  flow_update_display_masks(masks_, flow_, now);
}

ResendAnswer VideoPacer::on_resend_request(ByteSpan datagram, bool nack, Instant now) {
  ResendAnswer a;
  auto req = proto_retransmit_request_parse(datagram);
  if (!req) return a;
  a.notice = proto_retransmit_request_build(req->stream, req->sequence, {});
  std::optional<std::vector<Datagram>> found;
  if (nack) found = retransmit_find(store_, req->stream, req->sequence, req->indices, now);
  if (!found) {
    a.kind = ResendAnswer::Kind::kUnavailable;
    return a;
  }
  a.kind = ResendAnswer::Kind::kResend;
  a.fragments = std::move(*found);
  return a;
}

void VideoPacer::tick_8ms(double transport_rtt_ms, uint64_t queued, bool video_on, Instant now) {
  flow_note_transport_rtt(flow_, transport_rtt_ms, now);
  flow_on_transport_progress(flow_, queued, now);
  if (!video_on) flow_clear(flow_);
  flow_update_display_masks(masks_, flow_, now);
}

AckTick VideoPacer::tick_100ms(bool video_on, const std::function<uint32_t()>& ceiling, Instant now) {
  const bool silent = !flow_.last_ack_at || now - *flow_.last_ack_at >= 15s;
  if (flow_.ack_mode && silent && !flow_.records.empty() && now - flow_.records.front().sent_at >= 15s) {
    flow_leave_ack_mode(flow_);
    withdraw_demand();
    return AckTick::kFellBack;
  }
  if (!video_on) {
    withdraw_demand();
    return AckTick::kIdle;
  }
  if (!controller_) controller_.emplace(ceiling ? ceiling() : 0);
  const uint32_t wish = ack_bitrate_control(*controller_, flow_snapshot(flow_, now), now);
  flow_set_target_bitrate(flow_, wish);
  if (demand_published_ != wish) {
    demand_published_ = wish;
    demand_.set(wish);
  }
  return AckTick::kPaced;
}

void VideoPacer::withdraw_demand() {
  if (!demand_published_) return;
  demand_published_.reset();
  demand_.off();
}

void VideoPacer::end() {
  masks_.withdraw();
  withdraw_demand();
  demand_.release();
}

}  // namespace quelt::rate

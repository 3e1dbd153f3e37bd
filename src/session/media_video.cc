#include "session/media_video.h"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>

#include "proto/framing.h"
#include "rate/bitrate.h"
#include "rate/flow_masks.h"
#include "rate/pacer.h"
#include "session/shared.h"
#include "session/wt_session.h"
#include "video/video_services.h"

namespace quelt::session {
namespace {

using rate::Clock;

class VideoMedia : public SessionMedia {
 public:
  VideoMedia(std::shared_ptr<SessionShared> shared, rate::BitrateControl& bitrate, std::shared_ptr<VideoServices> video)
      : shared_(std::move(shared)),
        bitrate_(bitrate),
        video_(std::move(video)),
        conn_(shared_->conn),
        pacer_(video_->flow_masks, shared_->session_id, bitrate.demand().link(), &video_->capture->stream_frame_rates),
        queue_base_(shared_->conn.datagram_queue_free()),
        started_(Clock::now()) {}

  bool uses_ticks() const override { return true; }
  bool wants_rtt_tick() const override { return pacer_.tick_8ms_wanted(); }

  Result<void> rtt_tick() override {
    const double rtt_ms = std::chrono::duration<double, std::milli>(shared_->conn.rtt()).count();
    pacer_.tick_8ms(rtt_ms, queued(), shared_->video_on.load(), Clock::now());
    return {};
  }

  Result<void> pacing_tick() override {
    auto ceiling = [this] { return bitrate_.ceiling(); };
    if (pacer_.tick_100ms(shared_->video_on.load(), ceiling, Clock::now()) == rate::AckTick::kFellBack) {
      spdlog::info("{}: frames aren't being acknowledged: pacing video by reports", shared_->remote_addr);
      shared_->acks.store(false);
    }
    return {};
  }

  void on_frames_missed(uint64_t missed) override {
    spdlog::warn("{}: dropped {} frames", shared_->remote_addr, missed);
    for (auto& seq : frame_seq_) seq += static_cast<uint32_t>(missed);
  }

  Result<void> on_frame(const EncodedFramePtr& frame) override {
    if (!frame) return {};
    if (shared_->bridge && shared_->bridge->video_rtp) return {};
    const uint8_t s = frame->stream;
    if (s > 3) return {};
    const bool app_hidden = shared_->app_gate.app_only.load() && !shared_->app_gate.app_ready.load();
    if (!shared_->admitted.load() || !shared_->video_on.load() || app_hidden) {
      ++frame_seq_[s];
      return {};
    }
    const uint8_t bit = static_cast<uint8_t>(1u << s);
    if (!(shared_->keyframe_seen.load() & bit)) {
      const bool may_start =
          frame->keyframe && shared_->video_state.load() == 2 && (s == 0 || (shared_->keyframe_seen.load() & 1));
      if (!may_start) {
        ++frame_seq_[s];
        return {};
      }
      shared_->keyframe_seen.fetch_or(bit);
      spdlog::info("{}: first keyframe of stream {}: {} KB, {} ms after connecting", shared_->remote_addr, s,
                   frame->data.size() / 1024,
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
    }
    pacer_.before_frame(shared_->acks.load(), queued(), Clock::now());
    RetransmitPut put = [this](uint8_t stream, uint32_t seq, std::vector<std::vector<uint8_t>> datagrams) {
      pacer_.store_frame(stream, seq, std::move(datagrams), Clock::now());
    };
    auto sent = wt_send_frame(conn_, *frame, frame_seq_[s], shared_->nack.load() ? &put : nullptr);
    if (!sent) return sent.error();
    pacer_.after_frame(s, sent->sequence, sent->bytes, Clock::now());
    return {};
  }

  Result<void> on_datagram(std::span<const uint8_t> d) override {
    switch (datagram_kind(d)) {
      case DatagramKind::kKeyframeRequest: return on_keyframe_request(d);
      case DatagramKind::kFrameAck: return on_ack(d);
      case DatagramKind::kRetransmit: return on_resend_request(d);
      default: return {};  // the session task gives it no other kind
    }
  }

  void sent_bytes(size_t n) override { pacer_.add_sent(n); }
  void end() override { pacer_.end(); }

 private:
  uint64_t queued() const { return rate::queued_bytes(queue_base_, shared_->conn.datagram_queue_free()); }

  Result<void> on_keyframe_request(std::span<const uint8_t> d) {
    auto display = rate::keyframe_request_parse(d);
    if (!display) return {};
    if (!pacer_.keyframe_request_pass(*display, Clock::now())) return {};
    if (shared_->services->video) shared_->services->video->request_keyframe(*display);
    return {};
  }

  Result<void> on_ack(std::span<const uint8_t> d) {
    auto ack = rate::ack_parse(d);
    if (!ack) return {};
    if (!shared_->acks.exchange(true)) {
      spdlog::info("{}: frames acknowledged: pacing video by them", shared_->remote_addr);
    }
    pacer_.on_ack(*ack, Clock::now());
    return {};
  }

  Result<void> on_resend_request(std::span<const uint8_t> d) {
    auto answer = pacer_.on_resend_request(d, shared_->nack.load(), Clock::now());
    using K = rate::ResendAnswer::Kind;
    if (answer.kind == K::kIgnore) return {};
    if (answer.kind == K::kResend) {
      for (const auto& fragment : answer.fragments) {
        if (!conn_.send_datagram(fragment)) return notice(answer.notice);
        pacer_.add_sent(fragment.size());
      }
      return {};
    }
    return notice(answer.notice);
  }

  // A notice the queue can't take is lost like a datagram on the way; the viewer asks again.
  Result<void> notice(std::span<const uint8_t> d) {
    if (auto sent = conn_.send_datagram(d); !sent && !wt::datagram_queue_full(sent.error())) return sent;
    return {};
  }

  std::shared_ptr<SessionShared> shared_;
  rate::BitrateControl& bitrate_;
  std::shared_ptr<VideoServices> video_;  // its board outlives the pacer
  SessionConn conn_;
  rate::VideoPacer pacer_;
  const uint64_t queue_base_;
  const Clock::time_point started_;
  std::array<uint32_t, 4> frame_seq_{};
};

}  // namespace

std::unique_ptr<SessionMedia> media_video(const std::shared_ptr<SessionShared>& shared, rate::BitrateControl& bitrate,
                                          std::shared_ptr<VideoServices> video) {
  return std::make_unique<VideoMedia>(shared, bitrate, std::move(video));
}

}  // namespace quelt::session

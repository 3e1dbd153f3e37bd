#include "rtc/chain.h"

#include <algorithm>
#include <map>

#include "rtc/rtcp.h"

namespace quelt::rtc {

namespace {

using namespace std::chrono_literals;

constexpr StageInfo kStages[] = {
    {1000, "congestion control"}, {2000, "transport-wide sequence"}, {3000, "pacer"},
    {4000, "NACK responder"},     {7000, "NACK generator"},          {8000, "transport-wide feedback"},
    {10000, "receiver reports"},  {11000, "sender reports"},         {14000, "keyframe requests"},
};

constexpr bool ascending() {
  for (size_t i = 1; i < std::size(kStages); ++i) {
    if (kStages[i - 1].position >= kStages[i].position) return false;
  }
  return true;
}
static_assert(ascending(), "the chain's stages run in the order of their positions");

constexpr size_t index_of(int position) {
  for (size_t i = 0; i < std::size(kStages); ++i) {
    if (kStages[i].position == position) return i;
  }
  return std::size(kStages);
}

}  // namespace

struct Chain::Stages {
  // One stage: outgoing RTP goes on with down(); the rest are seen in turn.
  struct Stage {
    explicit Stage(Stages& s, int position) : s(s), index(index_of(position)) {}
    virtual ~Stage() = default;
    virtual void rtp_out(OutPacket p, Instant now) { down(std::move(p), now); }
    virtual void rtcp_in(const std::vector<RtcpItem>&, Instant) {}
    virtual void rtp_in(const RtpView&, Instant) {}
    virtual void tick(Instant) {}
    void down(OutPacket p, Instant now) { s.pass_down(index, std::move(p), now); }
    Stages& s;
    size_t index;
  };

  struct CongestionControl : Stage {
    CongestionControl(Stages& s, RemoteBitrateCell cell, Instant now)
        : Stage(s, 1000), estimator(std::move(cell), now), last_tick(now) {}
    void rtp_out(OutPacket p, Instant now) override {
      if (p.twcc_offset) history.add(p.transport_sequence, now, uint32_t(p.size()));
      s.to_wire(p);
    }
    void rtcp_in(const std::vector<RtcpItem>& items, Instant now) override {
      EstimatorFeedback fb;
      auto ours = [&](uint32_t ssrc) { return s.tracks.count(ssrc) > 0; };
      for (const auto& item : items) {
        if (auto* t = std::get_if<TransportFeedback>(&item)) {
          fb.transport_feedback.push_back(history.results(*t));
        } else if (auto* rr = std::get_if<ReceiverReport>(&item)) {
          for (const auto& b : rr->blocks) {
            if (ours(b.ssrc)) fb.loss_fractions.push_back(b.fraction_lost);
          }
        } else if (auto* sr = std::get_if<SenderReport>(&item)) {
          for (const auto& b : sr->blocks) {
            if (ours(b.ssrc)) fb.loss_fractions.push_back(b.fraction_lost);
          }
        }
      }
      // The rate event: the pacer goes at twice the target.
      if (auto event = estimator.on_feedback(fb, now)) s.pacer.pacer.set_rate(*event);
    }
    void tick(Instant now) override {
      if (now - last_tick < 100ms) return;
      last_tick = now;
      estimator.tick(now);
    }
    QueltEstimator estimator;
    SendHistory history;
    Instant last_tick;
  };

  struct TransportSequence : Stage {
    explicit TransportSequence(Stages& s) : Stage(s, 2000) {}
    void rtp_out(OutPacket p, Instant now) override {
      if (p.twcc_offset) p.transport_sequence = next++;
      down(std::move(p), now);
    }
    uint16_t next = 1;
  };

  struct Pacing : Stage {
    Pacing(Stages& s, Instant now) : Stage(s, 3000), pacer(PacerSettings{}, now) {}
    void rtp_out(OutPacket p, Instant now) override {
      const bool rtx = p.retransmission;
      pacer.push(std::move(p), rtx);
      release(now);
    }
    void tick(Instant now) override { release(now); }
    void release(Instant now) {
      pacer.drain(now, [&](OutPacket p) { down(std::move(p), now); });
    }
    Pacer pacer;
  };

  struct NackResponder : Stage {
    explicit NackResponder(Stages& s) : Stage(s, 4000) {}
    void rtp_out(OutPacket p, Instant now) override {
      if (!p.retransmission) {
        if (auto it = histories.find(p.ssrc); it != histories.end()) it->second.store(p);
      }
      down(std::move(p), now);
    }
    void rtcp_in(const std::vector<RtcpItem>& items, Instant now) override {
      for (const auto& item : items) {
        const auto* nack = std::get_if<Nack>(&item);
        if (!nack) continue;
        auto h = histories.find(nack->media_ssrc);
        auto t = s.tracks.find(nack->media_ssrc);
        if (h == histories.end() || t == s.tracks.end()) continue;
        for (uint16_t seq : nack->lost) {
          const OutPacket* original = h->second.find(seq);
          if (!original) continue;
          uint8_t rtx_pt = 0;
          for (auto [media, rtx] : t->second.rtx_payload_types) {
            if (media == original->payload_type) rtx_pt = rtx;
          }
          if (!rtx_pt) continue;
          if (!s.pacer.pacer.retransmission_room((original->size() + 2) * 8)) break;
          if (!h->second.may_resend(seq, now)) continue;
          ++resent;
          down(rtx_build(*original, t->second.rtx, rtx_pt), now);
        }
      }
    }
    std::map<uint32_t, RtxHistory> histories;
    uint64_t resent = 0;
  };

  // The receive side: browsers answer recvonly sections, so no RTP comes;
  // a stray packet is counted and goes no further.
  struct ReceiveSide : Stage {
    ReceiveSide(Stages& s, int position) : Stage(s, position) {}
    void rtp_in(const RtpView&, Instant) override { ++seen; }
    uint64_t seen = 0;
  };

  struct SenderReports : Stage {
    SenderReports(Stages& s, Instant now) : Stage(s, 11000), last(now) {}
    struct Counts {
      uint32_t packets = 0, octets = 0, last_timestamp = 0;
      Instant last_sent;
      bool any = false;
    };
    void rtp_out(OutPacket p, Instant now) override {
      Counts& c = counts[p.ssrc];
      ++c.packets;
      c.octets += uint32_t(p.size() - p.payload_offset);
      c.last_timestamp = p.timestamp;
      c.last_sent = now;
      c.any = true;
      down(std::move(p), now);
    }
    void tick(Instant now) override {
      if (now - last < 1s) return;
      last = now;
      std::vector<uint8_t> out;
      // Wall-clock time as NTP: seconds since 1900, 32.32 fixed point.
      const auto wall = std::chrono::system_clock::now().time_since_epoch();
      const double secs = std::chrono::duration<double>(wall).count() + 2208988800.0;
      const uint64_t ntp = uint64_t(secs) << 32 | uint64_t((secs - double(uint64_t(secs))) * 4294967296.0);
      for (auto& [ssrc, c] : counts) {
        if (!c.any) continue;
        out.clear();
        SenderReport sr;
        sr.ssrc = ssrc;
        sr.ntp = ntp;
        sr.rtp_timestamp = c.last_timestamp + uint32_t(to_seconds(now - c.last_sent) * 90000);
        sr.packets = c.packets;
        sr.octets = c.octets;
        rtcp_write_sr(out, sr);
        rtcp_write_sdes_cname(out, ssrc, s.cname);
        s.sink.send_rtcp(out);
      }
    }
    std::map<uint32_t, Counts> counts;
    Instant last;
  };

  struct KeyframeRequests : Stage {
    explicit KeyframeRequests(Stages& s) : Stage(s, 14000) {}
    void rtcp_in(const std::vector<RtcpItem>& items, Instant) override {
      auto tell = [&](uint32_t ssrc, KeyframeRequestKind kind) {
        auto t = s.tracks.find(ssrc);
        if (t != s.tracks.end() && t->second.on_keyframe_request) t->second.on_keyframe_request(kind);
      };
      for (const auto& item : items) {
        if (auto* pli = std::get_if<Pli>(&item)) tell(pli->media_ssrc, KeyframeRequestKind::kPli);
        if (auto* fir = std::get_if<Fir>(&item)) {
          for (const auto& e : fir->entries) tell(e.ssrc, KeyframeRequestKind::kFir);
        }
      }
    }
  };

  Stages(PacketSink& sink, RemoteBitrateCell cell, Instant now)
      : sink(sink),
        cc(*this, std::move(cell), now),
        sequence(*this),
        pacer(*this, now),
        nack(*this),
        nack_generator(*this, 7000),
        feedback(*this, 8000),
        receiver_reports(*this, 10000),
        sender_reports(*this, now),
        keyframes(*this),
        all{&cc, &sequence, &pacer, &nack, &nack_generator, &feedback, &receiver_reports, &sender_reports, &keyframes} {
  }

  void pass_down(size_t from, OutPacket p, Instant now) {
    if (from == 0) {
      to_wire(p);
      return;
    }
    all[from - 1]->rtp_out(std::move(p), now);
  }
  void to_wire(const OutPacket& p) {
    if (drop && drop(p)) return;
    sink.send_rtp(p);
  }

  PacketSink& sink;
  std::map<uint32_t, ChainTrack> tracks;
  std::string cname;
  std::function<bool(const OutPacket&)> drop;
  uint64_t unreadable = 0;
  CongestionControl cc;
  TransportSequence sequence;
  Pacing pacer;
  NackResponder nack;
  ReceiveSide nack_generator, feedback, receiver_reports;
  SenderReports sender_reports;
  KeyframeRequests keyframes;
  std::array<Stage*, std::size(kStages)> all;
};

Chain::Chain(PacketSink& sink, RemoteBitrateCell cell, Instant now)
    : s_(std::make_unique<Stages>(sink, std::move(cell), now)) {}

Chain::~Chain() = default;

std::span<const StageInfo> Chain::stages() { return kStages; }

void Chain::add_track(ChainTrack t) {
  if (s_->cname.empty()) s_->cname = t.cname;
  s_->nack.histories[t.ssrc];
  s_->tracks[t.ssrc] = std::move(t);
}

void Chain::write(OutPacket p, Instant now) { s_->all.back()->rtp_out(std::move(p), now); }

void Chain::on_rtcp(std::span<const uint8_t> compound, Instant now) {
  auto items = rtcp_read(compound);
  if (!items) {
    ++s_->unreadable;
    return;
  }
  for (auto* stage : s_->all) stage->rtcp_in(*items, now);
}

void Chain::on_rtp(std::span<const uint8_t> packet, Instant now) {
  auto v = rtp_read(packet);
  if (!v) return;
  for (auto* stage : s_->all) stage->rtp_in(*v, now);
}

void Chain::tick(Instant now) {
  for (auto* stage : s_->all) stage->tick(now);
}

void Chain::set_drop_hook(std::function<bool(const OutPacket&)> drop) { s_->drop = std::move(drop); }

const Pacer& Chain::pacer() const { return s_->pacer.pacer; }
const QueltEstimator& Chain::estimator() const { return s_->cc.estimator; }
uint64_t Chain::retransmissions() const { return s_->nack.resent; }
uint64_t Chain::rtcp_unreadable() const { return s_->unreadable; }

}  // namespace quelt::rtc

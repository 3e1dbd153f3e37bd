// The peer's transports, wired together on "quelt-rtc": names resolved,
// gathering, ICE state, the packets that arrive sorted by kind, DTLS and
// what its keys start (SRTP, SCTP), the chain's way out, and the end.
#include <spdlog/spdlog.h>

#include <cstring>

#include "base/log.h"
#include "rtc/peer_core.h"
#include "rtc/rtcp.h"

namespace quelt::rtc {

namespace {

class Sink : public PacketSink {
 public:
  explicit Sink(PeerCore& core) : core_(core) {}
  void send_rtp(const OutPacket& p) override { core_.send_rtp(p); }
  void send_rtcp(std::span<const uint8_t> c) override { core_.send_rtcp(c); }

 private:
  PeerCore& core_;
};

}  // namespace

std::unique_ptr<PacketSink> make_packet_sink(PeerCore& core) { return std::make_unique<Sink>(core); }

void PeerCore::refresh_names() {
  bool pending = false;
  for (auto& s : servers) {
    if (s.name.state == Resolution::kPending) s.name = ice_resolve(s.url.host);
    pending |= s.name.state == Resolution::kPending;
  }
  if (!pending && gather_wanted && ice && !ice->gathering_started()) start_gathering();
}

void PeerCore::start_gathering() {
  if (ended || !ice || ice->gathering_started()) return;
  std::vector<IceServerAddress> resolved;
  for (const auto& s : servers) {
    if (s.name.state == Resolution::kResolved) resolved.push_back({s.url, s.name.ip});
  }
  if (auto r = ice->gather(resolved); !r.ok()) end(PeerState::kFailed, r.message());
}

void PeerCore::set_state(PeerState s) {
  if (state == s) return;
  state = s;
  if (events.state) events.state(s);
}

void PeerCore::on_ice_state(IceState s) {
  if (ended) return;
  switch (s) {
    case IceState::kConnected:
      ice_connected = true;
      if (!dtls) {
        start_dtls();
      } else if (state == PeerState::kDisconnected && dtls->connected()) {
        set_state(PeerState::kConnected);
      }
      break;
    case IceState::kChecking:
    case IceState::kDisconnected:
      if (state == PeerState::kConnected) set_state(PeerState::kDisconnected);
      break;
    case IceState::kFailed:
      end(PeerState::kFailed, ice_connected ? "the browser stopped answering (consent lapsed)" : "ICE failed");
      break;
  }
}

void PeerCore::on_packet(std::span<const uint8_t> p) {
  if (ended) return;
  switch (packet_kind(p)) {
    case PacketKind::kDtls:
      // As DTLS server, the client's hello may come before our ICE says so.
      if (!dtls && !dtls_client && offer) start_dtls();
      if (dtls) {
        dtls->receive(p);
        schedule_dtls_timer();
      }
      break;
    case PacketKind::kRtp: {
      if (!srtp || !chain) break;
      scratch.assign(p.begin(), p.end());
      if (rtcp_is(p)) {
        if (srtp->unprotect_rtcp(scratch).ok()) {
          ++counters.rtcp_received;
          chain->on_rtcp(scratch, Clock::now());
        }
      } else if (srtp->unprotect_rtp(scratch).ok()) {
        chain->on_rtp(scratch, Clock::now());
      }
      break;
    }
    default: break;
  }
}

void PeerCore::start_dtls() {
  DtlsTransport::Callbacks cb;
  cb.send = [this](std::span<const uint8_t> d) {
    if (ice) ice->send(d);
  };
  cb.connected = [this](const SrtpKeys& keys) { on_dtls_connected(keys); };
  cb.data = [this](std::span<const uint8_t> d) {
    if (sctp) sctp->receive(d);
  };
  cb.failed = [this](const std::string& why) { end(PeerState::kFailed, why); };
  cb.closed = [this] { end(PeerState::kClosed, "the browser closed the connection"); };
  auto t = DtlsTransport::create(certificate, offer->fingerprint, std::move(cb),
                                 dtls_client ? DtlsTransport::Role::kClient : DtlsTransport::Role::kServer);
  if (!t.ok()) {
    end(PeerState::kFailed, t.message());
    return;
  }
  dtls = std::move(*t);
  dtls->start();
  schedule_dtls_timer();
}

void PeerCore::schedule_dtls_timer() {
  if (!dtls || ended) return;
  auto due = dtls->timeout();
  if (!due) {
    dtls_timer.stop();
    return;
  }
  std::weak_ptr<PeerCore> weak = weak_from_this();
  dtls_timer.once(std::max(*due, std::chrono::milliseconds(1)), [weak] {
    auto p = weak.lock();
    if (!p || !p->dtls || p->ended) return;
    p->dtls->on_timeout();
    p->schedule_dtls_timer();
  });
}

void PeerCore::on_dtls_connected(const SrtpKeys& keys) {
  dtls_timer.stop();
  auto s = SrtpSession::create(keys);
  if (!s.ok()) {
    end(PeerState::kFailed, s.message());
    return;
  }
  srtp = std::move(*s);
  if (negotiation && negotiation->data_section) {
    SctpAssociation::Callbacks cb;
    cb.send = [this](std::span<const uint8_t> d) {
      if (dtls) (void)dtls->send(d);
    };
    cb.up = [this] {
      if (channels) channels->up();
    };
    cb.down = [this](const std::string&) {
      if (channels) channels->close_all();
    };
    cb.message = [this](uint16_t stream, uint32_t ppid, std::vector<uint8_t> data, bool too_big) {
      if (channels) channels->on_message(stream, ppid, std::move(data), too_big);
    };
    cb.stream_reset = [this](uint16_t stream) {
      if (channels) channels->on_stream_reset(stream);
    };
    cb.writable = [this] {
      if (channels) channels->on_writable();
    };
    auto a = SctpAssociation::create(5000, negotiation->remote_sctp_port, kMaxMessageSize, std::move(cb));
    if (!a.ok()) {
      end(PeerState::kFailed, a.message());
      return;
    }
    sctp = std::move(*a);
    channels->attach(sctp.get());
    if (auto r = sctp->connect(); !r.ok()) {
      end(PeerState::kFailed, r.message());
      return;
    }
  }
  if (chain) {
    std::weak_ptr<PeerCore> weak = weak_from_this();
    chain_timer.start(std::chrono::milliseconds(5), [weak] {
      auto p = weak.lock();
      if (!p || !p->chain || p->ended) return false;
      p->chain->tick(Clock::now());
      return true;
    });
  }
  set_state(PeerState::kConnected);
}

void PeerCore::send_rtp(const OutPacket& p) {
  if (!srtp || !ice || ended) {
    ++counters.rtp_dropped;
    return;
  }
  scratch.resize(p.size());
  std::memcpy(scratch.data(), p.bytes->data(), p.size());
  if (p.twcc_offset && size_t(p.twcc_offset) + 2 <= scratch.size())
    put_u16(scratch.data() + p.twcc_offset, p.transport_sequence);
  scratch.reserve(scratch.size() + kSrtpMaxTrailer);
  if (!srtp->protect_rtp(scratch).ok()) {
    ++counters.rtp_dropped;
    return;
  }
  ice->send(scratch);
  ++counters.rtp_sent;
}

void PeerCore::send_rtcp(std::span<const uint8_t> c) {
  if (!srtp || !ice || ended) return;
  std::vector<uint8_t> packet(c.begin(), c.end());
  if (srtp->protect_rtcp(packet).ok()) ice->send(packet);
}

void PeerCore::end(PeerState s, const std::string& why) {
  if (ended) return;
  ended = true;
  if (!why.empty()) spdlog::info("remote peer: {}", why);
  set_state(s);
  // Not from inside a transport's own callback: the stack unwinds first.
  std::weak_ptr<PeerCore> weak = weak_from_this();
  if (weak.expired()) {
    teardown();
    return;
  }
  rtc_post([weak] {
    if (auto p = weak.lock()) p->teardown();
  });
}

void PeerCore::teardown() {
  dtls_timer.stop();
  chain_timer.stop();
  if (channels) channels->close_all();
  // SCTP aborts through DTLS, DTLS says goodbye through ICE, then ICE goes.
  sctp.reset();
  if (dtls) dtls->close();
  dtls.reset();
  srtp.reset();
  if (chain) {
    counters.retransmissions = chain->retransmissions();
    counters.target_bps = chain->estimator().target();
    counters.pacer_bps = chain->pacer().rate();
  }
  chain.reset();
  sink.reset();
  feedback.clear();
  channels.reset();
  ice.reset();
}

}  // namespace quelt::rtc

#include "rtc/peer.h"

#include <spdlog/spdlog.h>

#include <atomic>

#include "base/log.h"
#include "rtc/peer_core.h"
#include "rtc/remote_media.h"
#include "rtc/rtc_call.h"
#include "secrets/random.h"

namespace quelt::rtc {

namespace {

std::atomic<int> g_live_peers{0};

uint64_t random_u64() {
  uint64_t v = 0;
  (void)fill_random(std::span<unsigned char>(reinterpret_cast<unsigned char*>(&v), sizeof v));
  return v;
}

}  // namespace

std::string_view peer_state_name(PeerState s) {
  switch (s) {
    case PeerState::kNew: return "new";
    case PeerState::kConnecting: return "connecting";
    case PeerState::kConnected: return "connected";
    case PeerState::kDisconnected: return "disconnected";
    case PeerState::kFailed: return "failed";
    case PeerState::kClosed: return "closed";
  }
  return "?";
}

LiveCounts rtc_live_counts() {
  return {g_live_peers.load(), IceAgent::live_agents(), SctpAssociation::live(), ChannelSet::live()};
}

PeerCore::PeerCore(boost::asio::any_io_executor ex_, PeerConfig config_, PeerEvents events_)
    : ex(std::move(ex_)), config(std::move(config_)), events(std::move(events_)) {
  ++g_live_peers;
}

PeerCore::~PeerCore() {
  teardown();
  --g_live_peers;
}

Result<void> PeerCore::init() {
  auto cert = DtlsCertificate::generate();
  if (!cert.ok()) return cert.error();
  certificate = std::move(*cert);
  auto bind = ice_bind_parse(config.bind_addresses);
  if (!bind.ok()) return bind.error();
  std::weak_ptr<PeerCore> weak = weak_from_this();
  IceAgent::Callbacks cb;
  cb.candidate = [this](const std::string& type) {
    if (events.local_candidate) events.local_candidate(type);
  };
  cb.gathering_done = [this] {
    if (events.gathering_done) events.gathering_done();
  };
  cb.state = [this](IceState s) { on_ice_state(s); };
  cb.packet = [this](std::span<const uint8_t> p) { on_packet(p); };
  auto agent = IceAgent::create(*bind, std::move(cb), config.offerer);
  if (!agent.ok()) return agent.error();
  ice = std::move(*agent);
  session_id = random_u64() >> 2;
  cname = "quelt-" + std::to_string(random_u64() % 1000000000);
  // As answerer we lead DTLS (a=setup:active): our stream ids are even. An
  // offerer's are set by the answer.
  channels = std::make_unique<ChannelSet>(
      ex, true, kDefaultRemoteMaxMessageSize,
      [weak](std::function<void(ChannelSet&)> fn) {
        rtc_post([weak, fn = std::move(fn)] {
          if (auto p = weak.lock(); p && p->channels) fn(*p->channels);
        });
      },
      [this](DataChannel c) {
        if (events.data_channel) events.data_channel(std::move(c));
      });
  for (const auto& url : config.ice_servers) servers.push_back({url, {}});
  for (auto& s : servers) {
    s.name = ice_resolve(s.url.host, [weak] {
      if (auto p = weak.lock()) p->refresh_names();
    });
  }
  return {};
}

Result<void> PeerCore::set_remote(const std::string& sdp) {
  if (ended) return make_error("the peer connection is closed");
  if (config.offerer) return make_error("an offerer takes an answer, not an offer");
  if (offer) return make_error("the offer was already set");
  auto parsed = sdp_parse(sdp);
  if (!parsed.ok()) return make_error("a malformed offer: " + parsed.message());
  auto summary = offer_read(*parsed);
  if (!summary.ok()) return make_error("an unusable offer: " + summary.message());
  if (summary->setup == DtlsSetup::kActive) return make_error("the offer wants to lead DTLS too");
  if (auto r = ice->set_remote(summary->ice_ufrag, summary->ice_pwd, summary->candidates); !r.ok()) return r;
  offer = std::move(*summary);
  return {};
}

Result<void> PeerCore::make_offer() {
  if (ended) return make_error("the peer connection is closed");
  if (!config.offerer) return make_error("an answerer makes no offer");
  if (offered) return make_error("already offered");
  offered = true;
  set_state(PeerState::kConnecting);
  gather_wanted = true;
  refresh_names();
  return {};
}

Result<void> PeerCore::set_answer(const std::string& sdp) {
  if (ended) return make_error("the peer connection is closed");
  if (!offered) return make_error("an answer without an offer");
  if (offer) return make_error("the answer was already set");
  auto parsed = sdp_parse(sdp);
  if (!parsed.ok()) return make_error("a malformed answer: " + parsed.message());
  auto summary = offer_read(*parsed);
  if (!summary.ok()) return make_error("an unusable answer: " + summary.message());
  auto data = data_answer_read(*summary);
  if (!data.ok()) return data.error();
  if (auto r = ice->set_remote(summary->ice_ufrag, summary->ice_pwd, summary->candidates); !r.ok()) return r;
  dtls_client = data->dtls_client;
  channels->set_dtls_client(dtls_client);
  channels->set_max_send(data->negotiation.remote_max_message_size);
  negotiation = std::move(data->negotiation);
  offer = std::move(*summary);
  return {};
}

Result<VideoTrack> PeerCore::add_track(TrackSpec spec) {
  if (ended) return make_error("the peer connection is closed");
  if (!offer) return make_error("a track before the offer");
  if (negotiation) return make_error("a track after the answer");
  if (tracks.size() >= kMaxVideoSections) return make_error("too many tracks");
  auto t = std::make_shared<TrackCore>(std::move(spec), tracks.size());
  std::weak_ptr<PeerCore> weak = weak_from_this();
  t->post_packets = [weak](std::vector<OutPacket> packets) {
    rtc_post([weak, packets = std::move(packets)]() mutable {
      auto p = weak.lock();
      if (!p || !p->chain || p->ended) return;
      const auto now = Clock::now();
      for (auto& packet : packets) p->chain->write(std::move(packet), now);
    });
  };
  auto [tx, rx] = AsyncQueue<KeyframeRequestKind>::make(ex);
  t->feedback = std::move(rx);
  feedback.push_back(std::move(tx));
  tracks.push_back(t);
  return VideoTrack(t);
}

Result<void> PeerCore::answer() {
  if (ended) return make_error("the peer connection is closed");
  if (!offer) return make_error("no offer to answer");
  if (negotiation) return make_error("already answered");
  auto n = negotiate(*offer, config.engine, tracks.size());
  if (!n.ok()) return n.error();
  negotiation = std::move(*n);
  channels->set_max_send(negotiation->remote_max_message_size);
  for (auto& t : tracks) {
    const SectionAnswer* section = nullptr;
    for (const auto& s : negotiation->sections) {
      if (s.accepted && s.track == t->index) section = &s;
    }
    if (!section) continue;
    {
      std::lock_guard lock(t->mu);
      t->negotiated = section->codecs;
      t->packetizer =
          TrackPacketizer(t->spec.ssrc, uint16_t(random_u64()), uint32_t(random_u64()), section->ids, section->mid);
    }
    if (!chain) {
      sink = make_packet_sink(*this);
      chain = std::make_unique<Chain>(*sink, config.cell, Clock::now());
      if (drop_hook) chain->set_drop_hook(drop_hook);
    }
    ChainTrack ct;
    ct.ssrc = t->spec.ssrc;
    ct.rtx = {t->spec.rtx_ssrc, uint16_t(random_u64()), section->ids, section->mid};
    for (const auto& c : section->codecs) {
      if (auto rtx = rtx_payload_type(section->codecs, c.payload_type))
        ct.rtx_payload_types.emplace_back(c.payload_type, *rtx);
    }
    ct.cname = cname;
    ct.on_keyframe_request = [this, index = t->index](KeyframeRequestKind k) {
      if (index < feedback.size()) feedback[index].push(k);
    };
    chain->add_track(std::move(ct));
  }
  set_state(PeerState::kConnecting);
  gather_wanted = true;
  refresh_names();
  return {};
}

std::optional<std::string> PeerCore::describe() {
  if (ended) return std::nullopt;
  if (config.offerer) {
    if (!offered) return std::nullopt;
    if (!ice->gathering_started()) start_gathering();
    LocalTransport transport{ice->ufrag(), ice->pwd(), certificate->fingerprint(), ice->local_candidates(),
                             session_id,   cname};
    local_sdp = data_offer_write(transport);
    return local_sdp;
  }
  if (!negotiation) return std::nullopt;
  if (!ice->gathering_started()) start_gathering();
  std::vector<LocalTrack> local;
  for (const auto& t : tracks) local.push_back({t->spec.ssrc, t->spec.rtx_ssrc, t->spec.stream_id, t->spec.track_id});
  LocalTransport transport{ice->ufrag(), ice->pwd(), certificate->fingerprint(), ice->local_candidates(),
                           session_id,   cname};
  local_sdp = answer_write(*negotiation, local, transport);
  return local_sdp;
}

Result<DataChannel> PeerCore::make_channel(std::string label, ChannelOptions options) {
  if (ended || !channels) return make_error("the peer connection is closed");
  // An offerer's channels wait for the association; its offer always has data.
  if (!config.offerer && (!negotiation || !negotiation->data_section))
    return make_error("the peer has no data channels");
  return channels->create(std::move(label), std::move(options));
}

PeerStats PeerCore::stats() const {
  PeerStats s = counters;
  s.state = state;
  if (chain) {
    s.retransmissions = chain->retransmissions();
    s.target_bps = chain->estimator().target();
    s.pacer_bps = chain->pacer().rate();
  }
  return s;
}

void PeerCore::close() { end(PeerState::kClosed, ""); }

// ---- the handle ----

struct PeerConnection::Owner {
  std::shared_ptr<PeerCore> core;
  ~Owner() {
    // The peer closes and goes on its own thread.
    rtc_post([core = std::move(core)] { core->close(); });
  }
};

boost::asio::awaitable<Result<PeerConnection>> PeerConnection::create(PeerConfig config, PeerEvents events) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto core = std::make_shared<PeerCore>(ex, std::move(config), std::move(events));
  // Each awaitable is made in a statement of its own: g++ 12 destroys a
  // temporary that stands inside a co_await expression twice.
  auto init = rtc_call([core] { return core->init(); });
  auto r = co_await std::move(init);
  if (!r.ok()) {
    rtc_post([core = std::move(core)] { core->close(); });
    co_return r.error();
  }
  PeerConnection pc;
  pc.owner_ = std::make_shared<Owner>();
  pc.owner_->core = std::move(core);
  co_return pc;
}

boost::asio::awaitable<Result<void>> PeerConnection::set_remote_offer(std::string sdp) {
  auto core = owner_->core;
  auto task = rtc_call([core, sdp = std::move(sdp)] { return core->set_remote(sdp); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<void>> PeerConnection::create_offer() {
  auto core = owner_->core;
  auto task = rtc_call([core] { return core->make_offer(); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<void>> PeerConnection::set_remote_answer(std::string sdp) {
  auto core = owner_->core;
  auto task = rtc_call([core, sdp = std::move(sdp)] { return core->set_answer(sdp); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<VideoTrack>> PeerConnection::add_video_track(TrackSpec spec) {
  auto core = owner_->core;
  auto task = rtc_call([core, spec = std::move(spec)]() mutable { return core->add_track(std::move(spec)); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<void>> PeerConnection::create_answer() {
  auto core = owner_->core;
  auto task = rtc_call([core] { return core->answer(); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<std::optional<std::string>> PeerConnection::local_description() {
  auto core = owner_->core;
  auto task = rtc_call([core] { return core->describe(); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<DataChannel>> PeerConnection::create_data_channel(std::string label,
                                                                                ChannelOptions options) {
  auto core = owner_->core;
  auto task = rtc_call([core, label = std::move(label), options = std::move(options)]() mutable {
    return core->make_channel(std::move(label), std::move(options));
  });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<DataChannel>> PeerConnection::create_data_channel(std::string label) {
  return create_data_channel(std::move(label), ChannelOptions{});
}

boost::asio::awaitable<PeerStats> PeerConnection::stats() {
  auto core = owner_->core;
  auto task = rtc_call([core] { return core->stats(); });
  co_return co_await std::move(task);
}

void PeerConnection::close() {
  if (!owner_) return;
  auto core = owner_->core;
  rtc_post([core] { core->close(); });
}

void PeerConnection::set_rtp_drop_hook(std::function<bool(const OutPacket&)> drop) {
  auto core = owner_->core;
  rtc_post([core, drop = std::move(drop)]() mutable {
    core->drop_hook = std::move(drop);
    if (core->chain) core->chain->set_drop_hook(core->drop_hook);
  });
}

}  // namespace quelt::rtc

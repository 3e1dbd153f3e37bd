#include "rtc/remote_answer.h"
#include "rtc/signed_text.h"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "base/base64.h"
#include "base/log.h"
#include "rtc/remote_media.h"
#include "rtc/remote_setup.h"

namespace quelt::rtc {

namespace {

namespace asio = boost::asio;

void start_bridge(const BridgeStarter& starter, RemotePeerLink link) {
  if (starter) {
    starter(std::move(link));
    return;
  }
  spdlog::info("remote peer: no bridge to take it; closing");
  link.peer.close();
}

// The four channels the peer's events fill (its sending ends live in the
// peer's event handler, so they go when the peer goes).
struct RemotePeerEvents {
  Latest<bool>::Receiver gathered;
  Latest<CandidateFlags>::Receiver flags;
  AsyncQueue<DataChannel>::Receiver data_channels;
  Latest<PeerState>::Receiver state;
  PeerEvents handler;
};

RemotePeerEvents make_events(asio::any_io_executor ex) {
  RemotePeerEvents e;
  auto [g_tx, g_rx] = Latest<bool>::make(false, ex);
  auto [f_tx, f_rx] = Latest<CandidateFlags>::make({}, ex);
  auto [c_tx, c_rx] = AsyncQueue<DataChannel>::make(ex);
  auto [s_tx, s_rx] = Latest<PeerState>::make(PeerState::kNew, ex);
  e.gathered = std::move(g_rx);
  e.flags = std::move(f_rx);
  e.data_channels = std::move(c_rx);
  e.state = std::move(s_rx);
  auto gathered = std::make_shared<Latest<bool>::Sender>(std::move(g_tx));
  auto flags = std::make_shared<Latest<CandidateFlags>::Sender>(std::move(f_tx));
  auto state = std::make_shared<Latest<PeerState>::Sender>(std::move(s_tx));
  e.handler.gathering_done = [gathered] {
    if (!gathered->get()) gathered->set(true);
  };
  e.handler.local_candidate = [flags](std::string_view type) {
    CandidateFlags f = flags->get();
    if (type == "srflx" && !f.srflx) {
      f.srflx = true;
      flags->set(f);
    } else if (type == "relay" && !f.relay) {
      f.relay = true;
      flags->set(f);
    }
  };
  e.handler.data_channel = [channels = std::move(c_tx)](DataChannel c) mutable { channels.push(std::move(c)); };
  e.handler.state = [state](PeerState s) { state->set(s); };
  return e;
}

// Step 6: the race of gathering, the candidate shortcut and the time limit.
// One wake-up serves the two cells and the timer: a race of nested awaitable
// operators left a freed cancellation handler behind when its branches
// finished together.
asio::awaitable<void> wait_for_candidates(RemotePeerEvents& e, bool offer_servers) {
  auto ex = co_await asio::this_coro::executor;
  AnswerWait wait(offer_servers, Clock::now());
  auto wake = std::make_shared<Wake>(ex);
  e.gathered.notify_also(wake);
  e.flags.notify_also(wake);
  asio::steady_timer timer(ex);
  std::optional<Instant> armed;
  bool gathered_open = true, flags_open = true;
  while (!wait.over(Clock::now())) {
    if (gathered_open) {
      if (auto r = e.gathered.try_changed()) {
        if (!r->ok()) {
          gathered_open = false;
        } else if (**r) {
          wait.on_gathered(Clock::now());
        }
        continue;
      }
    }
    if (flags_open) {
      if (auto r = e.flags.try_changed()) {
        if (!r->ok()) {
          flags_open = false;
        } else {
          wait.on_flags(**r, Clock::now());
        }
        continue;
      }
    }
    // Re-armed only when the deadline moves: each re-arm wakes the loop once
    // more through the cancelled wait.
    if (!armed || *armed != wait.deadline()) {
      armed = wait.deadline();
      timer.expires_at(*armed);
      timer.async_wait([wake](const boost::system::error_code&) { wake->notify(); });
    }
    co_await wake->wait();
  }
}

struct Answered {
  std::string sdp;
  std::string sig;
};

asio::awaitable<Result<Answered>> answer(const messages::rendezvous::Offer& offer, const HostKey& key,
                                         RemotePeerEvents& events, PeerConnection& peer,
                                         std::optional<RemoteVideo>& video) {
  // 1. What the peer is made from.
  const bool offer_servers = !offer.iceServers.empty();
  const size_t sections = remote_rtp_enabled() ? offer_video_sections(offer.sdp) : 0;
  PeerConfig config;
  config.ice_servers = rtc_ice_servers(offer.iceServers);
  config.bind_addresses = rtc_bind_addresses();
  if (sections > 0) {
    auto engine = remote_media_engine();
    if (!engine.ok()) co_return make_error("media setup: " + engine.message());
    auto cell = remote_interceptors(*engine);
    if (!cell.ok()) co_return make_error("interceptors: " + cell.message());
    config.engine = std::move(*engine);
    config.cell = *cell;
    video = RemoteVideo{{}, *cell};
  } else {
    config.engine = empty_media_engine();
  }
  // 2. The connection.
  // The handler goes to the peer: its sending ends live and die with it.
  // (Awaitables with arguments are made in statements of their own: g++ 12
  // destroys a temporary inside a co_await expression twice.)
  auto creating = PeerConnection::create(std::move(config), std::move(events.handler));
  auto pc = co_await std::move(creating);
  if (!pc.ok()) co_return make_error("building the connection: " + pc.message());
  peer = *pc;
  // 3. The offer.
  auto setting = peer.set_remote_offer(offer.sdp);
  if (auto r = co_await std::move(setting); !r.ok()) co_return r.error();
  // 4. One track per video section.
  for (size_t n = 0; n < sections; ++n) {
    auto spec = remote_track_spec(n);
    if (!spec.ok()) co_return make_error("adding a track: " + spec.message());
    const uint32_t ssrc = spec->ssrc;
    auto adding = peer.add_video_track(std::move(*spec));
    auto track = co_await std::move(adding);
    if (!track.ok()) co_return make_error("adding a track: " + track.message());
    video->tracks.push_back({*track, n, ssrc});
  }
  // 5. The answer; gathering starts.
  if (auto r = co_await peer.create_answer(); !r.ok()) co_return make_error("creating the answer: " + r.message());
  // 6. Candidates, as many as the wait allows.
  co_await wait_for_candidates(events, offer_servers);
  // 7. The answer as it stands.
  auto sdp = co_await peer.local_description();
  if (!sdp) co_return make_error("no local description");
  // 8. Signed.
  const std::string text = rtc_signed_text(offer.sdp, *sdp);
  auto sig = key.sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!sig.ok()) co_return make_error("signing failed");
  co_return Answered{std::move(*sdp), base64::encode_url(*sig)};
}

}  // namespace

boost::asio::awaitable<void> remote_answer_offer(messages::rendezvous::Offer offer, HostKey key,
                                                 IntroducerOutbox outbox, BridgeEndpoint endpoint,
                                                 BridgeStarter bridge) {
  auto ex = co_await asio::this_coro::executor;
  RemotePeerEvents events = make_events(ex);
  PeerConnection peer;
  std::optional<RemoteVideo> video;
  auto r = co_await answer(offer, key, events, peer, video);
  if (!r.ok()) {
    spdlog::warn("remote peer: {}", log_escape(r.message()));
    peer.close();
    outbox.push(messages::rendezvous::AnswerError{offer.session, kAnswerFailed});
    co_return;
  }
  // 9. The bridge takes the live peer; 10. the service gets the answer.
  RemotePeerLink link{
      peer, std::move(events.data_channels), std::move(events.state), std::move(video), std::move(endpoint), offer.ip};
  start_bridge(bridge, std::move(link));
  outbox.push(messages::rendezvous::Answer{offer.session, std::move(r->sdp), std::move(r->sig)});
}

boost::asio::awaitable<Result<void>> remote_wait_connected(Latest<PeerState>::Receiver& state) {
  PeerState s = state.get_seen();
  for (;;) {
    switch (s) {
      case PeerState::kConnected: co_return Result<void>{};
      case PeerState::kDisconnected:
      case PeerState::kFailed:
      case PeerState::kClosed: co_return make_error("connection failed");
      default: break;
    }
    auto next = co_await state.changed();
    if (!next.ok()) co_return next.error();
    s = *next;
  }
}

}  // namespace quelt::rtc

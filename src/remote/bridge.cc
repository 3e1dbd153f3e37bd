#include "remote/bridge.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

#include "base/log.h"
#include "remote/link_control.h"
#include "remote/registry.h"
#include "remote/rtp_video.h"
#include "webtransport/webtransport.h"

namespace quelt::remote {

namespace asio = boost::asio;
using rtc::ChannelEvent;
using rtc::DataChannel;
using rtc::PeerState;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr size_t kPiece = 16'384;

bool after_connected(PeerState s) {
  return s == PeerState::kDisconnected || s == PeerState::kFailed || s == PeerState::kClosed;
}

struct FrameAck {
  uint8_t display = 0;
  std::chrono::microseconds delay{0};
  uint32_t frame = 0;
};

class ChannelView : public DatagramChannel {
 public:
  explicit ChannelView(DataChannel c) : c_(std::move(c)) {}
  uint64_t buffered_amount() const override { return c_.buffered_amount(); }
  bool offer(std::span<const uint8_t> bytes) override { return c_.offer(bytes); }

 private:
  DataChannel c_;
};

asio::awaitable<void> channel_to_stream(DataChannel channel, wt::SendStream stream) {
  for (;;) {
    ChannelEvent ev = co_await channel.next_event();
    if (ev.kind == ChannelEvent::Kind::kClose || ev.kind == ChannelEvent::Kind::kEnd) co_return;
    if (ev.kind != ChannelEvent::Kind::kMessage) continue;
    if (ev.text) {
      if (std::string_view(reinterpret_cast<const char*>(ev.data.data()), ev.data.size()) == "end") {
        auto finished = co_await stream.finish();
        (void)finished;
        co_return;
      }
      continue;
    }
    auto wrote = co_await stream.write(ev.data);
    if (!wrote) co_return;
  }
}

asio::awaitable<void> stream_to_channel(wt::RecvStream stream, DataChannel channel) {
  for (;;) {
    auto chunk = co_await stream.read_some(kPiece);
    if (!chunk) {
      channel.close();
      co_return;
    }
    if (!chunk->bytes.empty()) {
      auto writable = co_await channel.wait_writable();
      (void)writable;
      if (!channel.send(chunk->bytes)) co_return;
    }
    if (chunk->fin) {
      (void)channel.send_text("end");
      co_return;
    }
  }
}

asio::awaitable<void> host_stream_task(wt::RecvStream stream, DataChannel channel) {
  for (;;) {
    ChannelEvent ev = co_await channel.next_event();
    if (ev.kind == ChannelEvent::Kind::kOpen) break;
    if (ev.kind == ChannelEvent::Kind::kEnd) break;
  }
  co_await stream_to_channel(std::move(stream), std::move(channel));
}

asio::awaitable<void> datagram_uplink(DataChannel channel, rtc::AsyncQueue<FrameAck>::Sender acks,
                                      wt::Session session) {
  for (;;) {
    ChannelEvent ev = co_await channel.next_event();
    if (ev.kind == ChannelEvent::Kind::kClose || ev.kind == ChannelEvent::Kind::kEnd) co_return;
    if (ev.kind != ChannelEvent::Kind::kMessage) continue;
    const auto& d = ev.data;
    if (d.size() >= 8 && d[0] == 8) {
      FrameAck a;
      a.display = d[1];
      a.delay = std::chrono::microseconds(100 * static_cast<int64_t>(d[2] | (d[3] << 8)));
      a.frame = static_cast<uint32_t>(d[4]) | (static_cast<uint32_t>(d[5]) << 8) | (static_cast<uint32_t>(d[6]) << 16) |
                (static_cast<uint32_t>(d[7]) << 24);
      acks.push(a);
    }
    (void)session.send_datagram(d);
  }
}

// Everything the main loop waits for, in one queue so that none starves.
struct IncomingChannel {
  std::optional<DataChannel> channel;  // none: the browser opens no more
};
struct Downlink {
  Result<std::vector<uint8_t>> datagram;
};
struct HostStream {
  Result<wt::RecvStream> stream;
};
struct Ack {
  FrameAck ack;
};
struct DrainTick {};
struct LinkTick {};
struct StateChange {
  Result<PeerState> state;
};
using Event = std::variant<IncomingChannel, Downlink, HostStream, Ack, DrainTick, LinkTick, StateChange>;
using Events = rtc::AsyncQueue<Event>::Sender;

struct Running {
  std::atomic<bool> ended{false};
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
};

asio::awaitable<void> tick(std::shared_ptr<Running> run, std::shared_ptr<asio::steady_timer> timer,
                           std::chrono::milliseconds period, Event what, Events events) {
  auto next = Clock::now();
  while (!run->ended) {
    timer->expires_at(next);
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (run->ended || !events.push(what)) co_return;
    next += period;
  }
}

std::string peer_text_of(const std::optional<IpAddress>& browser) {
  return browser ? ip_text(*browser) : std::string("0.0.0.0");
}

}  // namespace

std::string bridge_session_path(const std::optional<IpAddress>& browser, uint64_t id, bool rtp_video,
                                std::string_view key) {
  const std::string host = browser ? ip_url_host(*browser) : std::string("0.0.0.0");
  std::string path = "/rtc?peer=" + host + ":0&b=" + std::to_string(id);
  if (rtp_video) path += "&video=rtp";
  path += "&k=";
  path += key;
  return path;
}

asio::awaitable<Result<void>> remote_bridge_peer(BridgePeer peer, const BridgeServices& services) {
  auto ex = co_await asio::this_coro::executor;
  // 1. The browser connects within the wait.
  {
    struct Waited {
      std::optional<Result<void>> outcome;
    };
    auto waited = std::make_shared<Waited>();
    auto state = peer.state.clone(ex);
    asio::steady_timer limit(ex, services.connect_wait);
    auto wake = std::make_shared<rtc::Wake>(ex);
    asio::co_spawn(
        ex,
        [state = std::move(state), waited, wake]() mutable -> asio::awaitable<void> {
          auto r = co_await rtc::remote_wait_connected(state);
          waited->outcome = std::move(r);
          wake->notify();
        },
        asio::detached);
    limit.async_wait([wake](const boost::system::error_code& ec) {
      if (!ec) wake->notify();
    });
    co_await wake->wait();
    limit.cancel();
    if (!waited->outcome) co_return make_error("the browser never connected");
    if (!*waited->outcome) co_return make_error("connection failed");
  }
  const std::string peer_text = peer_text_of(peer.browser);
  spdlog::info("remote peer connected ({})", peer_text);

  // 3-6. The local session, pinned to the certificate this computer serves.
  auto handle = remote_peer_register(ex, services.demand);
  wt::ClientConfig config;
  auto url_host = ip_parse(peer.endpoint.address);
  config.host = peer.endpoint.address;
  config.port = peer.endpoint.port;
  config.authority =
      (url_host ? ip_url_host(*url_host) : peer.endpoint.address) + ":" + std::to_string(peer.endpoint.port);
  config.path = bridge_session_path(peer.browser, handle.id(), peer.rtp_video, services.bridge_key);
  if (services.cert_hash) config.cert_hashes.push_back(services.cert_hash());
  auto connected = co_await wt::connect(*services.io, config);
  if (!connected) co_return make_error("local WebTransport session: " + connected.message());
  wt::Session session = std::move(*connected);

  // 7. RTP video on its own task; datagram video starts at the slow-link cap.
  if (peer.video) {
    RtpVideoArgs video;
    for (const auto& t : peer.video->tracks) video.tracks.push_back(t);
    video.estimate = peer.video->cell;
    video.admitted = handle.admitted.clone(ex);
    video.video = handle.video.clone(ex);
    video.peer_id = handle.id();
    video.demand = services.demand;
    video.subscribe_frames = services.subscribe_frames;
    video.request_keyframe = services.request_keyframe;
    asio::co_spawn(ex, rtp_video_task(std::move(video)), asio::detached);
  } else if (services.cap_slow_link) {
    services.cap_slow_link();
  }

  // 8. The link control and the event sources.
  BridgeLinkEnv env;
  env.target_bitrate = services.target_bitrate;
  env.net_stats_apply = services.net_stats_apply;
  env.send_datagram = [session](std::span<const uint8_t> d) mutable { (void)session.send_datagram(d); };
  env.demand = services.demand;
  env.masks = services.masks;
  env.peer_id = handle.id();
  env.peer_text = peer_text;
  env.session_number = services.next_session_number ? services.next_session_number() : handle.id();
  BridgeLinkControl control(peer.rtp_video, Clock::now(), std::move(env));

  auto run = std::make_shared<Running>();
  auto event_queue = rtc::AsyncQueue<Event>::make(ex);
  Events events_in = std::move(event_queue.first);
  auto events = std::move(event_queue.second);
  auto ack_queue = rtc::AsyncQueue<FrameAck>::make(ex);
  auto acks = std::move(ack_queue.first);
  auto acks_out = std::move(ack_queue.second);
  asio::co_spawn(
      ex,
      [run, channels = std::move(peer.data_channels), events_in]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto c = co_await channels.next();
          bool last = !c.has_value();
          if (run->ended || !events_in.push(IncomingChannel{std::move(c)}) || last) co_return;
        }
      },
      asio::detached);
  asio::co_spawn(
      ex,
      [run, session, events_in]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto d = co_await session.recv_datagram();
          bool last = !d.ok();
          if (run->ended || !events_in.push(Downlink{std::move(d)}) || last) co_return;
        }
      },
      asio::detached);
  asio::co_spawn(
      ex,
      [run, session, events_in]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto s = co_await session.accept_uni();
          bool last = !s.ok();
          if (run->ended || !events_in.push(HostStream{std::move(s)}) || last) co_return;
        }
      },
      asio::detached);
  asio::co_spawn(
      ex,
      [run, acks_out = std::move(acks_out), events_in]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto a = co_await acks_out.next();
          if (!a || run->ended || !events_in.push(Ack{*a})) co_return;
        }
      },
      asio::detached);
  asio::co_spawn(
      ex,
      [run, state = peer.state.clone(ex), events_in]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto s = co_await state.changed();
          bool last = !s.ok();
          if (run->ended || !events_in.push(StateChange{std::move(s)}) || last) co_return;
        }
      },
      asio::detached);
  for (auto [period, what] : {std::pair<std::chrono::milliseconds, Event>{8ms, DrainTick{}}, {1000ms, LinkTick{}}}) {
    auto timer = std::make_shared<asio::steady_timer>(ex);
    run->timers.push_back(timer);
    asio::co_spawn(ex, tick(run, timer, period, what, events_in), asio::detached);
  }
  events_in = Events();

  struct Stop {
    std::shared_ptr<Running> run;
    rtc::AsyncQueue<FrameAck>::Sender& acks;
    wt::Session& session;
    BridgeLinkControl& control;
    ~Stop() {
      run->ended = true;
      for (auto& t : run->timers) t->cancel();
      acks.push(FrameAck{});  // wakes the ack pump, which sees the end
      control.end();
      session.close(0, "peer gone");
    }
  } stop{run, acks, session, control};

  std::optional<DataChannel> datagram_channel;
  std::optional<ChannelView> datagram_view;
  auto wanted = handle.video.clone(ex);

  for (;;) {
    auto event = co_await events.next();
    if (!event) co_return make_error("the bridge's events ended");
    if (auto* in = std::get_if<IncomingChannel>(&*event)) {
      if (!in->channel) co_return Result<void>{};
      DataChannel c = std::move(*in->channel);
      const std::string label = c.label();
      if (label == "d") {
        datagram_channel = c;
        datagram_view.emplace(c);
        const uint8_t keyframes[1] = {4};
        (void)session.send_datagram(keyframes);
        asio::co_spawn(ex, datagram_uplink(c, acks, session), asio::detached);
      } else if (label == "uni") {
        auto s = co_await session.open_uni();
        if (!s) co_return s.error();
        asio::co_spawn(ex, channel_to_stream(c, std::move(*s)), asio::detached);
      } else if (label == "bi") {
        auto s = co_await session.open_bidi();
        if (!s) co_return s.error();
        asio::co_spawn(ex, channel_to_stream(c, std::move(s->send)), asio::detached);
        asio::co_spawn(ex, stream_to_channel(std::move(s->recv), c), asio::detached);
      } else {
        spdlog::debug("ignoring data channel {}", log_escape(label));
      }
    } else if (auto* down = std::get_if<Downlink>(&*event)) {
      if (!down->datagram) co_return down->datagram.error();
      control.downlink_datagram(*down->datagram, datagram_view ? &*datagram_view : nullptr, Clock::now());
    } else if (auto* host = std::get_if<HostStream>(&*event)) {
      if (!host->stream) co_return host->stream.error();
      auto c = co_await peer.create_channel("uni");
      if (!c) {
        host->stream->stop(0);
        co_return c.error();
      }
      asio::co_spawn(ex, host_stream_task(std::move(*host->stream), std::move(*c)), asio::detached);
    } else if (auto* ack = std::get_if<Ack>(&*event)) {
      control.on_frame_ack(ack->ack.display, ack->ack.delay, ack->ack.frame, Clock::now());
    } else if (std::holds_alternative<DrainTick>(*event)) {
      if (control.drain_tick_enabled()) {
        control.drain_tick(datagram_view ? &*datagram_view : nullptr, wanted.get(), Clock::now());
      }
    } else if (std::holds_alternative<LinkTick>(*event)) {
      if (control.link_tick_enabled()) {
        control.link_tick(datagram_view ? &*datagram_view : nullptr, wanted.get(), Clock::now());
      }
    } else if (auto* change = std::get_if<StateChange>(&*event)) {
      if (!change->state) co_return make_error("the peer's state is gone");
      if (after_connected(*change->state)) {
        spdlog::info("remote peer disconnected ({})", peer_text);
        co_return Result<void>{};
      }
    }
  }
}

asio::awaitable<void> remote_bridge_task(rtc::RemotePeerLink link, BridgeServices services) {
  BridgePeer peer;
  peer.data_channels = std::move(link.data_channels);
  peer.state = std::move(link.state);
  rtc::PeerConnection pc = link.peer;
  peer.create_channel = [pc](std::string label) mutable -> asio::awaitable<Result<DataChannel>> {
    co_return co_await pc.create_data_channel(std::move(label));
  };
  peer.rtp_video = link.video.has_value();
  peer.video = std::move(link.video);
  if (link.browser_address) peer.browser = ip_parse(*link.browser_address);
  peer.endpoint = link.endpoint;
  auto ended = co_await remote_bridge_peer(std::move(peer), services);
  if (!ended) spdlog::info("remote peer ended: {}", log_escape(ended.message()));
  pc.close();
}

}  // namespace quelt::remote

#include "remote/bridge.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <memory>
#include <variant>

#include "base/log.h"
#include "base/task_group.h"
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

// Everything the relay waits for, in one queue so that none starves.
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
using Ended = std::shared_ptr<std::atomic<bool>>;

// The event sources, each the peer's. Those that wait on the browser or a
// clock are cancelled by the peer's end; those that wait on the local session
// end when it closes (a cancelled wait on a session hops to the session's own
// strand, and that hop's cancellation can outlive the wait it was for).
asio::awaitable<void> channels_in(Ended ended, rtc::AsyncQueue<DataChannel>::Receiver channels, Events events) {
  for (;;) {
    auto c = co_await channels.next();
    bool last = !c.has_value();
    if (*ended || !events.push(IncomingChannel{std::move(c)}) || last) co_return;
  }
}

asio::awaitable<void> datagrams_down(Ended ended, wt::Session session, Events events) {
  for (;;) {
    auto d = co_await session.recv_datagram();
    bool last = !d.ok();
    if (*ended || !events.push(Downlink{std::move(d)}) || last) co_return;
  }
}

asio::awaitable<void> host_streams_in(Ended ended, wt::Session session, Events events) {
  for (;;) {
    auto s = co_await session.accept_uni();
    bool last = !s.ok();
    if (*ended || !events.push(HostStream{std::move(s)}) || last) co_return;
  }
}

asio::awaitable<void> acks_in(Ended ended, rtc::AsyncQueue<FrameAck>::Receiver acks, Events events) {
  for (;;) {
    auto a = co_await acks.next();
    if (!a || *ended || !events.push(Ack{*a})) co_return;
  }
}

asio::awaitable<void> state_changes(Ended ended, rtc::Latest<PeerState>::Receiver state, Events events) {
  for (;;) {
    auto s = co_await state.changed();
    bool last = !s.ok();
    if (*ended || !events.push(StateChange{std::move(s)}) || last) co_return;
  }
}

asio::awaitable<void> tick(Ended ended, std::chrono::milliseconds period, Event what, Events events) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = Clock::now();
  while (!*ended) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    if (*ended || !events.push(what)) co_return;
    next += period;
  }
}

std::string peer_text_of(const std::optional<IpAddress>& browser) {
  return browser ? ip_text(*browser) : std::string("0.0.0.0");
}

// One browser's bridge as its steps build it up; the steps run on one strand,
// the peer's tasks with them.
struct Bridge {
  Bridge(BridgePeer p, const BridgeServices& s, asio::any_io_executor e)
      : peer(std::move(p)), services(s), ex(e), tasks(e) {}
  BridgePeer peer;
  const BridgeServices& services;
  asio::any_io_executor ex;
  TaskGroup tasks;
  Ended ended = std::make_shared<std::atomic<bool>>(false);
  std::string peer_text;
  std::optional<RemotePeerHandle> handle;
  std::optional<wt::Session> session;
  std::optional<BridgeLinkControl> control;
  std::optional<rtc::AsyncQueue<Event>::Receiver> events;
  rtc::AsyncQueue<FrameAck>::Sender acks;
  std::optional<DataChannel> datagram_channel;
  std::optional<ChannelView> datagram_view;
  std::optional<rtc::Latest<bool>::Receiver> wanted;
  // The channels of the relays under way, by relay: the end closes them
  // (and the session), which ends the relays.
  std::shared_ptr<std::map<uint64_t, DataChannel>> relayed = std::make_shared<std::map<uint64_t, DataChannel>>();
  uint64_t relays = 0;
  DatagramChannel* view() { return datagram_view ? &*datagram_view : nullptr; }
};

using BridgeStep = asio::awaitable<Result<void>> (*)(Bridge&);

// A relay of `c` as one of the peer's tasks; `c` is closed by the end while
// the relay runs.
void relay_spawn(Bridge& b, DataChannel c, asio::awaitable<void> relay) {
  const uint64_t id = ++b.relays;
  b.relayed->emplace(id, std::move(c));
  b.tasks.spawn([](auto relay, auto relayed, uint64_t id) -> asio::awaitable<void> {
    co_await std::move(relay);
    relayed->erase(id);
  }(std::move(relay), b.relayed, id));
}

// The browser connects within the wait.
asio::awaitable<Result<void>> browser_connects(Bridge& b) {
  struct Waited {
    std::optional<Result<void>> outcome;
  };
  auto waited = std::make_shared<Waited>();
  asio::steady_timer limit(b.ex, b.services.connect_wait);
  auto wake = std::make_shared<rtc::Wake>(b.ex);
  b.tasks.spawn_until_end([](auto state, auto waited, auto wake) -> asio::awaitable<void> {
    auto r = co_await rtc::remote_wait_connected(state);
    waited->outcome = std::move(r);
    wake->notify();
  }(b.peer.state.clone(b.ex), waited, wake));
  limit.async_wait([wake](const boost::system::error_code& ec) {
    if (!ec) wake->notify();
  });
  co_await wake->wait();
  limit.cancel();
  if (!waited->outcome) co_return make_error("the browser never connected");
  if (!*waited->outcome) co_return make_error("connection failed");
  b.peer_text = peer_text_of(b.peer.browser);
  spdlog::info("remote peer connected ({})", b.peer_text);
  co_return Result<void>{};
}

// The local session, pinned to the certificate this computer serves.
asio::awaitable<Result<void>> local_session_opens(Bridge& b) {
  b.handle.emplace(remote_peer_register(b.ex, b.services.demand));
  const auto& endpoint = b.peer.endpoint;
  wt::ClientConfig config;
  auto url_host = ip_parse(endpoint.address);
  config.host = endpoint.address;
  config.port = endpoint.port;
  config.authority = (url_host ? ip_url_host(*url_host) : endpoint.address) + ":" + std::to_string(endpoint.port);
  config.path = bridge_session_path(b.peer.browser, b.handle->id(), b.peer.rtp_video, b.services.bridge_key);
  if (b.services.cert_hash) config.cert_hashes.push_back(b.services.cert_hash());
  auto connected = co_await wt::connect(*b.services.io, config);
  if (!connected) co_return make_error("local WebTransport session: " + connected.message());
  b.session = std::move(*connected);
  co_return Result<void>{};
}

// RTP video on a task of its own; datagram video starts at the slow-link cap.
asio::awaitable<Result<void>> video_starts(Bridge& b) {
  if (b.peer.video) {
    RtpVideoArgs video;
    for (const auto& t : b.peer.video->tracks) video.tracks.push_back(t);
    video.estimate = b.peer.video->cell;
    video.admitted = b.handle->admitted.clone(b.ex);
    video.video = b.handle->video.clone(b.ex);
    video.peer_id = b.handle->id();
    video.demand = b.services.demand;
    video.subscribe_frames = b.services.subscribe_frames;
    video.request_keyframe = b.services.request_keyframe;
    // Ends by itself once the peer's registration goes, which the end does
    // before it waits for the peer's tasks.
    b.tasks.spawn(rtp_video_task(std::move(video)));
  } else if (b.services.cap_slow_link) {
    b.services.cap_slow_link();
  }
  co_return Result<void>{};
}

// The link control and the event sources.
asio::awaitable<Result<void>> sources_start(Bridge& b) {
  BridgeLinkEnv env;
  env.target_bitrate = b.services.target_bitrate;
  env.net_stats_apply = b.services.net_stats_apply;
  env.send_datagram = [session = *b.session](std::span<const uint8_t> d) mutable { (void)session.send_datagram(d); };
  env.demand = b.services.demand;
  env.masks = b.services.masks;
  env.peer_id = b.handle->id();
  env.peer_text = b.peer_text;
  env.session_number = b.services.next_session_number ? b.services.next_session_number() : b.handle->id();
  b.control.emplace(b.peer.rtp_video, Clock::now(), std::move(env));

  auto [events_in, events] = rtc::AsyncQueue<Event>::make(b.ex);
  b.events.emplace(std::move(events));
  auto [acks, acks_out] = rtc::AsyncQueue<FrameAck>::make(b.ex);
  b.acks = std::move(acks);
  b.tasks.spawn_until_end(channels_in(b.ended, std::move(b.peer.data_channels), events_in));
  b.tasks.spawn(datagrams_down(b.ended, *b.session, events_in));
  b.tasks.spawn(host_streams_in(b.ended, *b.session, events_in));
  b.tasks.spawn_until_end(acks_in(b.ended, std::move(acks_out), events_in));
  b.tasks.spawn_until_end(state_changes(b.ended, b.peer.state.clone(b.ex), events_in));
  b.tasks.spawn_until_end(tick(b.ended, 8ms, DrainTick{}, events_in));
  b.tasks.spawn_until_end(tick(b.ended, 1000ms, LinkTick{}, events_in));
  b.wanted.emplace(b.handle->video.clone(b.ex));
  co_return Result<void>{};
}

// What one event does: nothing while the bridge goes on, or how it ended.
using Next = std::optional<Result<void>>;

asio::awaitable<Next> on_event(Bridge& b, IncomingChannel& in) {
  if (!in.channel) co_return Result<void>{};
  DataChannel c = std::move(*in.channel);
  const std::string label = c.label();
  wt::Session& session = *b.session;
  if (label == "d") {
    b.datagram_channel = c;
    b.datagram_view.emplace(c);
    const uint8_t keyframes[1] = {4};
    (void)session.send_datagram(keyframes);
    relay_spawn(b, c, datagram_uplink(c, b.acks, session));
  } else if (label == "uni") {
    auto s = co_await session.open_uni();
    if (!s) co_return s.error();
    relay_spawn(b, c, channel_to_stream(c, std::move(*s)));
  } else if (label == "bi") {
    auto s = co_await session.open_bidi();
    if (!s) co_return s.error();
    relay_spawn(b, c, channel_to_stream(c, std::move(s->send)));
    relay_spawn(b, c, stream_to_channel(std::move(s->recv), c));
  } else {
    spdlog::debug("ignoring data channel {}", log_escape(label));
  }
  co_return Next();
}

asio::awaitable<Next> on_event(Bridge& b, Downlink& down) {
  if (!down.datagram) co_return down.datagram.error();
  b.control->downlink_datagram(*down.datagram, b.view(), Clock::now());
  co_return Next();
}

asio::awaitable<Next> on_event(Bridge& b, HostStream& host) {
  if (!host.stream) co_return host.stream.error();
  auto c = co_await b.peer.create_channel("uni");
  if (!c) {
    host.stream->stop(0);
    co_return c.error();
  }
  relay_spawn(b, *c, host_stream_task(std::move(*host.stream), *c));
  co_return Next();
}

asio::awaitable<Next> on_event(Bridge& b, Ack& ack) {
  b.control->on_frame_ack(ack.ack.display, ack.ack.delay, ack.ack.frame, Clock::now());
  co_return Next();
}

asio::awaitable<Next> on_event(Bridge& b, DrainTick&) {
  if (b.control->drain_tick_enabled()) b.control->drain_tick(b.view(), b.wanted->get(), Clock::now());
  co_return Next();
}

asio::awaitable<Next> on_event(Bridge& b, LinkTick&) {
  if (b.control->link_tick_enabled()) b.control->link_tick(b.view(), b.wanted->get(), Clock::now());
  co_return Next();
}

asio::awaitable<Next> on_event(Bridge& b, StateChange& change) {
  if (!change.state) co_return make_error("the peer's state is gone");
  if (!after_connected(*change.state)) co_return Next();
  spdlog::info("remote peer disconnected ({})", b.peer_text);
  co_return Result<void>{};
}

// Both ways until the browser leaves or a side fails.
asio::awaitable<Result<void>> relay(Bridge& b) {
  for (;;) {
    auto event = co_await b.events->next();
    if (!event) co_return make_error("the bridge's events ended");
    auto handling = std::visit([&b](auto& e) { return on_event(b, e); }, *event);
    if (auto next = co_await std::move(handling)) co_return std::move(*next);
  }
}

// In order; the first that fails ends the bridge, and the last runs until
// the browser leaves.
constexpr BridgeStep kBridgeSteps[] = {browser_connects, local_session_opens, video_starts, sources_start, relay};

// Whatever ended the bridge: the sources stop, the session and the relayed
// channels close, the registration goes, and the peer's tasks end before the
// bridge does.
asio::awaitable<void> bridge_end(Bridge& b) {
  *b.ended = true;
  if (b.control) b.control->end();
  if (b.session) b.session->close(0, "peer gone");
  for (auto& [id, c] : *b.relayed) c.close();
  b.handle.reset();
  b.tasks.end();
  co_await b.tasks.join();
}

asio::awaitable<Result<void>> bridge_run(BridgePeer peer, const BridgeServices& services) {
  // A co_await of its own: g++ 12 destroys the temporaries of a full-expression holding one twice.
  auto ex = co_await asio::this_coro::executor;
  Bridge b(std::move(peer), services, std::move(ex));
  Result<void> outcome;
  for (BridgeStep step : kBridgeSteps) {
    outcome = co_await step(b);
    if (!outcome) break;
  }
  co_await bridge_end(b);
  co_return outcome;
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
  // One strand for the bridge and its tasks: a task is under way before the
  // end can cancel its wait.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, bridge_run(std::move(peer), services), asio::use_awaitable);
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

// One connect through the rendezvous service as named steps, in the order of
// its waits: the WebSocket, the hello, the peer with "d", the offer after
// gathering, the reply, the signature, the answer, "d" open.
#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/base64.h"
#include "base/task_group.h"
#include "remote/ws_client.h"
#include "rtc/remote_setup.h"
#include "rtc/signed_text.h"
#include "service/service_url.h"
#include "state/host_key.h"
#include "viewer/rtc_link.h"

namespace quelt::viewer::net {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

std::string service_name() { return std::string(kServiceHost); }

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

Error caused(std::string message, const Error& cause) { return make_error(message + ": " + cause.message); }

// Only text members count; anything else reads as empty.
std::string text_member(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Sends each queued datagram on "d" unless it already holds too much.
RtcTask<void> datagram_sender(rtc::AsyncQueue<std::vector<uint8_t>>::Receiver queue, rtc::DataChannel d) {
  for (;;) {
    auto next = co_await queue.next();
    if (!next) co_return;
    if (d.buffered_amount() > kDatagramBuffered) continue;
    (void)d.send(*next);
  }
}

// One connect as its steps build it up, all on the connect's strand.
struct Connect {
  Connect(std::string s, std::string id, RtcConnectLimits l, RendezvousLink& into, asio::any_io_executor e)
      : service(std::move(s)), remote_id(std::move(id)), limits(std::move(l)), link(into), ex(std::move(e)) {}
  std::string service;
  std::string remote_id;
  RtcConnectLimits limits;
  RendezvousLink& link;
  asio::any_io_executor ex;
  std::string url;
  std::string key;  // the link's: the host's public point
  std::unique_ptr<remote::WsClient> ws;
  json hello;
  std::shared_ptr<RtcSignals> signals;
  rtc::AsyncQueue<bool>::Receiver gathered;
  std::optional<rtc::DataChannel> d;
  std::string offer;
  std::string answer;
  std::string sig;
};

using ConnectStep = RtcTask<Result<void>> (*)(Connect&);

// The address and the link's key.
RtcTask<Result<void>> address_known(Connect& c) {
  auto url = rtc_signal_url(c.service, c.remote_id);
  if (!url.ok()) co_return url.error();
  c.url = std::move(*url);
  c.key = base64_decode_any(c.remote_id).value_or("");
  co_return Result<void>{};
}

RtcTask<Result<void>> socket_opens(Connect& c) {
  const auto began = std::chrono::steady_clock::now();
  auto opening = remote::WsClient::open(c.ex, c.url, c.limits.open);
  auto ws = co_await std::move(opening);
  if (!ws.ok()) {
    if (std::chrono::steady_clock::now() - began >= c.limits.open) {
      co_return make_error("couldn't reach " + service_name());
    }
    co_return ws.error();
  }
  c.ws = std::move(*ws);
  co_return Result<void>{};
}

RtcTask<Result<void>> hello_says_online(Connect& c) {
  auto hello = co_await rtc_recv_json(*c.ws, c.limits.hello);
  if (!hello.ok()) co_return caused(service_name() + " didn't answer", hello.error());
  if (!hello->is_object() || text_member(*hello, "t") != "hello") {
    co_return make_error("unexpected reply from " + service_name());
  }
  if (auto online = hello->find("online"); online == hello->end() || *online != json(true)) {
    co_return make_error(std::string(kOffline));
  }
  c.hello = std::move(*hello);
  co_return Result<void>{};
}

// The peer and its signals.
RtcTask<Result<void>> peer_made(Connect& c) {
  c.signals = std::make_shared<RtcSignals>();
  auto [gtx, gathered] = rtc::AsyncQueue<bool>::make(c.ex);
  auto [stx, state] = rtc::Latest<rtc::PeerState>::make(rtc::PeerState::kNew, c.ex);
  auto [ctx, incoming] = rtc::AsyncQueue<rtc::DataChannel>::make(c.ex);
  c.signals->gathered = std::move(gtx);
  c.signals->state = std::move(stx);
  c.signals->channels = std::move(ctx);
  c.gathered = std::move(gathered);
  rtc::PeerConfig config;
  config.ice_servers = rtc::rtc_ice_servers(rtc_hello_ice_servers(c.hello));
  config.bind_addresses = c.limits.bind_addresses;
  config.offerer = true;
  rtc::PeerEvents events;
  events.gathering_done = [signals = c.signals] {
    std::lock_guard lock(signals->mu);
    if (signals->gathered) signals->gathered->push(true);
  };
  events.state = [signals = c.signals](rtc::PeerState s) {
    std::lock_guard lock(signals->mu);
    if (signals->state) signals->state->set(s);
  };
  events.data_channel = [signals = c.signals](rtc::DataChannel ch) {
    std::lock_guard lock(signals->mu);
    if (signals->channels) signals->channels->push(std::move(ch));
  };
  auto creating = rtc::PeerConnection::create(std::move(config), std::move(events));
  auto made = co_await std::move(creating);
  if (!made.ok()) co_return made.error();
  c.link.peer = std::move(*made);
  c.link.signals = c.signals;
  c.link.state = std::move(state);
  c.link.incoming_channels = std::move(incoming);
  // The peer's handler holds the signals from here; the link only watches them.
  c.signals.reset();
  co_return Result<void>{};
}

// "d": unordered, never retransmitted.
RtcTask<Result<void>> datagram_channel_made(Connect& c) {
  auto creating_d = c.link.peer.create_data_channel("d", rtc::ChannelOptions{false, 0, std::nullopt, "", 256});
  auto d = co_await std::move(creating_d);
  if (!d.ok()) co_return d.error();
  c.d = *d;
  c.link.datagrams_in = co_await rtc_channel_reader(*d, *c.link.tasks);
  co_return Result<void>{};
}

// The offer with what gathering found in time, sent.
RtcTask<Result<void>> offer_sent(Connect& c) {
  if (auto r = co_await c.link.peer.create_offer(); !r.ok()) co_return r.error();
  {
    asio::steady_timer timer(c.ex, c.limits.gathering);
    timer.async_wait([weak_signals = c.link.signals](const boost::system::error_code& ec) {
      auto s = weak_signals.lock();
      if (ec || !s) return;
      std::lock_guard lock(s->mu);
      if (s->gathered) s->gathered->push(false);
    });
    (void)co_await c.gathered.next();
    timer.cancel();
  }
  auto offer = co_await c.link.peer.local_description();
  if (!offer) co_return make_error("no offer");
  c.offer = std::move(*offer);
  // Awaitables stand in statements of their own: g++ 12 destroys a temporary
  // inside a co_await expression twice.
  auto sending = c.ws->write_text(json{{"t", "offer"}, {"sdp", c.offer}}.dump());
  if (auto sent = co_await std::move(sending); !sent.ok()) co_return sent.error();
  co_return Result<void>{};
}

RtcTask<Result<void>> reply_read(Connect& c) {
  auto reply = co_await rtc_recv_json(*c.ws, c.limits.reply);
  if (!reply.ok()) co_return caused("the computer didn't answer", reply.error());
  if (!reply->is_object()) co_return make_error("no answer");
  if (text_member(*reply, "t") == "error") {
    auto msg = reply->find("msg");
    if (msg != reply->end() && msg->is_string()) co_return make_error(msg->get<std::string>());
    co_return make_error(service_name() + " refused");
  }
  auto sdp = reply->find("sdp");
  if (sdp == reply->end() || !sdp->is_string()) co_return make_error("no answer");
  c.answer = sdp->get<std::string>();
  c.sig = base64_decode_any(text_member(*reply, "sig")).value_or("");
  co_return Result<void>{};
}

// Nothing of the answer is used before the host proved it.
RtcTask<Result<void>> answer_proven(Connect& c) {
  const std::string text = rtc::rtc_signed_text(c.offer, c.answer);
  const std::string& key = c.key;
  if (key.size() != 65 || uint8_t(key[0]) != 4 || !p256_verify(bytes_of(key), bytes_of(text), bytes_of(c.sig))) {
    co_return make_error(std::string(kIdentityRefused));
  }
  co_return Result<void>{};
}

RtcTask<Result<void>> answer_set(Connect& c) {
  if (auto r = co_await c.link.peer.set_remote_answer(c.answer); !r.ok()) co_return r.error();
  co_return Result<void>{};
}

// "d" open in time.
RtcTask<Result<void>> datagram_channel_opens(Connect& c) {
  asio::steady_timer timer(c.ex, c.limits.channel);
  auto late = std::make_shared<bool>(false);
  auto reader = c.link.datagrams_in;
  timer.async_wait([late, reader](const boost::system::error_code& ec) {
    if (ec) return;
    *late = true;
    // Ends the wait below; the attempt is dropped anyway.
    reader->channel.close();
  });
  const bool open = co_await rtc_channel_opened(*c.link.datagrams_in);
  timer.cancel();
  if (*late) co_return make_error(std::string(kNoDirectPath));
  if (!open) co_return make_error("the data channel closed before it opened");
  co_return Result<void>{};
}

RtcTask<Result<void>> datagrams_go(Connect& c) {
  spdlog::info("viewer: remote connection up");
  auto [dtx, drx] = rtc::AsyncQueue<std::vector<uint8_t>>::make(c.ex);
  c.link.datagram_out = std::move(dtx);
  c.link.tasks->spawn_until_end(datagram_sender(std::move(drx), *c.d));
  co_return Result<void>{};
}

// In the order of the connect's waits; the first that fails ends it.
constexpr ConnectStep kConnectSteps[] = {
    address_known, socket_opens, hello_says_online,      peer_made,   datagram_channel_made, offer_sent, reply_read,
    answer_proven, answer_set,   datagram_channel_opens, datagrams_go};

RtcTask<Result<void>> connect_here(std::string service, std::string remote_id, RtcConnectLimits limits,
                                   RendezvousLink& link) {
  // A co_await of its own: g++ 12 destroys the temporaries of a full-expression holding one twice.
  auto ex = co_await asio::this_coro::executor;
  Connect c(std::move(service), std::move(remote_id), std::move(limits), link, std::move(ex));
  for (ConnectStep step : kConnectSteps) {
    auto stepping = step(c);
    if (auto done = co_await std::move(stepping); !done) co_return done;
  }
  co_return Result<void>{};
}

}  // namespace

Result<std::string> rtc_signal_url(std::string_view service, std::string_view remote_id) {
  auto key = base64_decode_any(remote_id);
  if (!key) return make_error("bad link");
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(key->data(), key->size(), digest, &n, EVP_sha256(), nullptr);
  std::string url(service);
  if (auto at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  return url + "/signal/connect/" + base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

std::vector<messages::rendezvous::IceServer> rtc_hello_ice_servers(const json& hello) {
  std::vector<messages::rendezvous::IceServer> out;
  auto list = hello.find("iceServers");
  if (list == hello.end() || !list->is_array()) return out;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    messages::rendezvous::IceServer s;
    auto urls = e.find("urls");
    if (urls == e.end()) continue;
    if (urls->is_string()) {
      s.urls.push_back(urls->get<std::string>());
    } else if (urls->is_array()) {
      for (const auto& u : *urls) {
        if (u.is_string()) s.urls.push_back(u.get<std::string>());
      }
    } else {
      continue;
    }
    s.username = text_member(e, "username");
    s.credential = text_member(e, "credential");
    out.push_back(std::move(s));
  }
  return out;
}

RtcTask<Result<json>> rtc_recv_json(remote::WsClient& ws, std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto late = std::make_shared<bool>(false);
  timer.async_wait([late, &ws](const boost::system::error_code& ec) {
    if (ec) return;
    *late = true;
    ws.abort();
  });
  struct Disarm {
    asio::steady_timer& t;
    ~Disarm() { t.cancel(); }
  } disarm{timer};
  for (;;) {
    auto frame = co_await ws.read();
    if (*late) co_return make_error("timed out");
    if (!frame.ok() || frame->kind == remote::WsFrame::Kind::kEnd) {
      co_return make_error(service_name() + " closed the connection");
    }
    if (frame->kind != remote::WsFrame::Kind::kText) continue;
    auto value = json::parse(frame->data, nullptr, false);
    if (value.is_discarded()) co_return make_error("bad reply from " + service_name() + ": not JSON");
    co_return value;
  }
}

RtcTask<Result<RendezvousLink>> viewer_rtc_connect(std::string service, std::string remote_id,
                                                   RtcConnectLimits limits) {
  // One strand: the WebSocket and its timers are touched from it alone.
  // The link's tasks run where its user does, which ends them.
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto boxed = [](std::string s, std::string id, RtcConnectLimits l,
                  asio::any_io_executor user) -> RtcTask<std::optional<Result<RendezvousLink>>> {
    RendezvousLink link;
    link.tasks = std::make_shared<TaskGroup>(user);
    auto r = co_await connect_here(std::move(s), std::move(id), std::move(l), link);
    if (r.ok()) co_return std::move(link);
    // A failed attempt leaves nothing running behind it.
    co_await link.close_and_wait(std::chrono::seconds(2));
    co_return r.error();
  };
  auto r = co_await asio::co_spawn(strand, boxed(std::move(service), std::move(remote_id), std::move(limits), ex),
                                   asio::use_awaitable);
  co_return std::move(*r);
}

}  // namespace quelt::viewer::net

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <thread>

#include "base/base64.h"
#include "base/runtime.h"
#include "base/unique_fd.h"
#include "rendezvous_fixture.h"
#include "rtc/remote_setup.h"
#include "rtc/signed_text.h"
#include "service/service_url.h"
#include "state/host_key.h"
#include "testing/free_port.h"
#include "testing/run_awaitable.h"
#include "viewer/rtc_link.h"

namespace quelt::viewer::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace asio = boost::asio;

const std::string kService(kServiceHost);

// Results have no empty state; the runner wants one.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

std::span<const uint8_t> u8(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text_of(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

TEST(RtcSignalUrl, TheAddressCarriesTheHostIdAndEitherAlphabetReads) {
  auto key = HostKey::generate().value();
  const std::string url_id = key.public_b64url();
  const auto point = key.public_point();
  const std::string std_id =
      base64::encode(std::string_view(reinterpret_cast<const char*>(point.data()), point.size()));
  ASSERT_NE(std_id.find('='), std::string::npos);
  const std::string expected = "ws://localhost:8080/signal/connect/" + key.host_id();
  EXPECT_EQ(rtc_signal_url("http://localhost:8080", url_id).value(), expected);
  EXPECT_EQ(rtc_signal_url("http://localhost:8080", std_id).value(), expected);
  EXPECT_EQ(rtc_signal_url("http://localhost:8080", url_id + "==").value(), expected);
  EXPECT_EQ(rtc_signal_url("https://svc.test", url_id).value(), "wss://svc.test/signal/connect/" + key.host_id());
  auto bad = rtc_signal_url("http://localhost:8080", url_id.substr(0, 10) + "!" + url_id.substr(11));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "bad link");
}

TEST(RtcHelloIceServers, TextsArraysAndSkippedElements) {
  const auto hello = json::parse(R"({"t":"hello","online":true,"iceServers":[
      {"urls":"turn:turn.test:3478","username":"alice"},
      {"urls":5,"username":"skipped"},
      {"urls":["stun:a.test:3478",7,"turn:b.test:3478"],"username":3,"credential":"pw"}]})");
  const auto servers = rtc_hello_ice_servers(hello);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].urls, std::vector<std::string>{"turn:turn.test:3478"});
  EXPECT_EQ(servers[0].username, "alice");
  EXPECT_EQ(servers[0].credential, "");
  EXPECT_EQ(servers[1].urls, (std::vector<std::string>{"stun:a.test:3478", "turn:b.test:3478"}));
  EXPECT_EQ(servers[1].username, "");
  EXPECT_EQ(servers[1].credential, "pw");
  // The default STUN server goes first.
  const auto list = rtc::rtc_ice_servers(servers);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].scheme, rtc::IceServerUrl::Scheme::kStun);
  EXPECT_EQ(list[1].host, "turn.test");
  EXPECT_EQ(list[1].username, "alice");
  EXPECT_EQ(list[1].credential, "");
}

// Our own answerer on loopback, in place of the host behind the service.
struct Answerer {
  rtc::PeerConnection peer;
  std::shared_ptr<rtc::AsyncQueue<rtc::DataChannel>::Sender> tx;
  rtc::AsyncQueue<rtc::DataChannel>::Receiver channels;
};

asio::awaitable<Result<std::string>> answer_offer(std::shared_ptr<Answerer> a, std::string offer) {
  auto ex = co_await asio::this_coro::executor;
  auto [ctx, crx] = rtc::AsyncQueue<rtc::DataChannel>::make(ex);
  auto [gtx, grx] = rtc::AsyncQueue<bool>::make(ex);
  a->tx = std::make_shared<rtc::AsyncQueue<rtc::DataChannel>::Sender>(std::move(ctx));
  a->channels = std::move(crx);
  auto gathered = std::make_shared<rtc::AsyncQueue<bool>::Sender>(std::move(gtx));
  rtc::PeerConfig config;
  config.bind_addresses = {"127.0.0.1:0"};
  rtc::PeerEvents events;
  events.data_channel = [tx = a->tx](rtc::DataChannel c) { tx->push(std::move(c)); };
  events.gathering_done = [gathered] { gathered->push(true); };
  auto creating = rtc::PeerConnection::create(std::move(config), std::move(events));
  auto peer = co_await std::move(creating);
  if (!peer.ok()) co_return peer.error();
  a->peer = *peer;
  if (auto r = co_await a->peer.set_remote_offer(offer); !r.ok()) co_return r.error();
  if (auto r = co_await a->peer.create_answer(); !r.ok()) co_return r.error();
  (void)co_await grx.next();
  auto sdp = co_await a->peer.local_description();
  if (!sdp) co_return make_error("no answer");
  co_return *sdp;
}

std::string sign(const HostKey& key, const std::string& offer, const std::string& answer) {
  return base64::encode_url(key.sign(u8(rtc::rtc_signed_text(offer, answer))).value());
}

RtcConnectLimits short_limits() {
  RtcConnectLimits l;
  l.open = 2s;
  l.hello = 1s;
  l.gathering = 1s;
  l.reply = 1s;
  l.channel = 1500ms;
  l.bind_addresses = {"127.0.0.1:0"};
  return l;
}

class RtcConnect : public ::testing::Test {
 protected:
  void SetUp() override { rt_ = Runtime::build(2).value(); }
  void TearDown() override {
    for (auto& a : answerers_) a->peer.close();
    answerers_.clear();
    // The peers close on their own thread, into queues of this runtime.
    for (int i = 0; i < 300 && rtc::rtc_live_counts() != rtc::LiveCounts{}; ++i) std::this_thread::sleep_for(10ms);
    rt_.reset();
  }

 public:
  // What the host would answer, made here and kept for the test.
  std::pair<std::string, std::shared_ptr<Answerer>> host_answer(const std::string& offer) {
    auto a = std::make_shared<Answerer>();
    auto sdp = *quelt::testing::run_or_abort(rt_->context(), boxed(answer_offer(a, offer)), 10s);
    EXPECT_TRUE(sdp.ok()) << sdp.message();
    std::lock_guard lock(mu_);
    answerers_.push_back(a);
    return {sdp.ok() ? *sdp : std::string(), a};
  }
  Result<RendezvousLink> connect(const std::string& service, const std::string& id,
                                 RtcConnectLimits limits = short_limits()) {
    return *quelt::testing::run_or_abort(rt_->context(), boxed(viewer_rtc_connect(service, id, std::move(limits))),
                                         20s);
  }
  std::unique_ptr<Runtime> rt_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Answerer>> answerers_;
};

TEST_F(RtcConnect, EachFailureHasItsTextAndLeavesNothingBehind) {
  testing::RendezvousFixture fixture;
  const HostKey key = HostKey::generate().value();
  const HostKey other = HostKey::generate().value();
  using Reply = std::function<std::optional<std::string>(RtcConnect&, const std::string&)>;
  auto signed_answer = [&](bool with_t, const HostKey& by, bool strip_candidates) -> Reply {
    return [&by, with_t, strip_candidates](RtcConnect& t, const std::string& offer) -> std::optional<std::string> {
      auto [answer, a] = t.host_answer(offer);
      if (strip_candidates) {
        // A host that can't be reached: no candidates, and gone.
        std::string kept;
        size_t at = 0;
        while (at < answer.size()) {
          size_t end = answer.find("\r\n", at);
          end = end == std::string::npos ? answer.size() : end + 2;
          if (answer.compare(at, 12, "a=candidate:") != 0) kept += answer.substr(at, end - at);
          at = end;
        }
        answer = kept;
        a->peer.close();
      }
      json r{{"sdp", answer}, {"sig", sign(by, offer, answer)}};
      if (with_t) r["t"] = "answer";
      return r.dump();
    };
  };
  auto fixed = [](std::optional<std::string> text) -> Reply {
    return [text](RtcConnect&, const std::string&) { return text; };
  };
  struct Case {
    const char* what;
    std::optional<std::string> hello;
    Reply reply;
    std::string error;
  };
  const std::string online = R"({"t":"hello","online":true})";
  const Case cases[] = {
      {"offline", R"({"t":"hello","online":false})", nullptr, std::string(kOffline)},
      {"online missing", R"({"t":"hello"})", nullptr, std::string(kOffline)},
      {"online a text", R"({"t":"hello","online":"true"})", nullptr, std::string(kOffline)},
      {"not a hello", R"({"t":"welcome","online":true})", nullptr, "unexpected reply from " + kService},
      {"hello not JSON", "{", nullptr, kService + " didn't answer: bad reply from " + kService + ": not JSON"},
      {"error without msg", online, fixed(R"({"t":"error"})"), kService + " refused"},
      {"error with msg", online, fixed(R"({"t":"error","msg":"busy"})"), "busy"},
      {"no sdp", online, fixed(R"({"t":"answer","sdp":5})"), "no answer"},
      {"no reply", online, fixed(std::nullopt), "the computer didn't answer: timed out"},
      {"no sig", online,
       [](RtcConnect& t, const std::string& offer) -> std::optional<std::string> {
         return json{{"t", "answer"}, {"sdp", t.host_answer(offer).first}}.dump();
       },
       std::string(kIdentityRefused)},
      {"sig not base64", online,
       [](RtcConnect& t, const std::string& offer) -> std::optional<std::string> {
         return json{{"t", "answer"}, {"sdp", t.host_answer(offer).first}, {"sig", "!!"}}.dump();
       },
       std::string(kIdentityRefused)},
      {"signed by another key", online, signed_answer(true, other, false), std::string(kIdentityRefused)},
      {"d never opens", online, signed_answer(true, key, true), std::string(kNoDirectPath)},
  };
  for (const auto& c : cases) {
    fixture.set_connect_hello(c.hello);
    fixture.set_connect_reply([this, reply = c.reply](const std::string& offer) -> std::optional<std::string> {
      if (!reply) return std::nullopt;
      return reply(*this, offer);
    });
    auto link = connect(fixture.base_url(), key.public_b64url());
    ASSERT_FALSE(link.ok()) << c.what;
    EXPECT_EQ(link.message(), c.error) << c.what;
  }
  // A key that isn't a P-256 point fails the identity check too.
  fixture.set_connect_hello(online);
  fixture.set_connect_reply([&](const std::string& offer) { return signed_answer(true, key, false)(*this, offer); });
  auto short_key = connect(fixture.base_url(), base64::encode_url(std::string_view("\x04short")));
  ASSERT_FALSE(short_key.ok());
  EXPECT_EQ(short_key.message(), kIdentityRefused);
  // Not base64 at all.
  auto bad = connect(fixture.base_url(), "abc!def");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "bad link");

  // Every peer, agent, association and channel of those attempts is gone.
  for (auto& a : answerers_) a->peer.close();
  answerers_.clear();
  for (int i = 0; i < 300 && rtc::rtc_live_counts() != rtc::LiveCounts{}; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rtc::rtc_live_counts(), rtc::LiveCounts{});
}

TEST_F(RtcConnect, AServiceThatIsSilentOrAbsent) {
  // Accepts connections and never answers the upgrade.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  const HostKey key = HostKey::generate().value();
  auto limits = short_limits();
  limits.open = 300ms;
  const auto began = std::chrono::steady_clock::now();
  auto silent = connect("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), key.public_b64url(), limits);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.message(), "couldn't reach " + kService);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  // Nothing listens: the WebSocket client's own error, at once.
  auto absent = connect("http://127.0.0.1:" + std::to_string(quelt::testing::free_port()), key.public_b64url());
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.message(), "couldn't reach " + kService);
  EXPECT_NE(absent.message().find("connecting"), std::string::npos) << absent.message();
}

asio::awaitable<std::vector<size_t>> message_sizes_until_end(rtc::DataChannel c) {
  std::vector<size_t> sizes;
  for (;;) {
    auto ev = co_await c.next_event();
    if (ev.kind == rtc::ChannelEvent::Kind::kMessage) {
      if (ev.text && text_of(ev.data) == "end") co_return sizes;
      sizes.push_back(ev.data.size());
    }
    if (ev.kind == rtc::ChannelEvent::Kind::kEnd) co_return sizes;
  }
}

struct Flow {
  std::string error;
  std::string bi_label;
  std::vector<size_t> sizes;
  std::string read_back;
  size_t after_end = 99;
  std::string datagram_here, datagram_there;
};

asio::awaitable<Flow> flow(RendezvousLink& link, std::shared_ptr<Answerer> host) {
  Flow f;
  auto ex = co_await asio::this_coro::executor;
  auto d_there = co_await host->channels.next();
  if (!d_there) {
    f.error = "no d at the host";
    co_return f;
  }
  auto bi = co_await link.open_stream("bi");
  if (!bi.ok()) {
    f.error = bi.message();
    co_return f;
  }
  auto bi_there = co_await host->channels.next();
  if (!bi_there) {
    f.error = "no bi at the host";
    co_return f;
  }
  f.bi_label = bi_there->label();
  std::vector<uint8_t> big(40'000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  if (auto w = co_await bi->write(big); !w.ok()) f.error = w.message();
  if (auto w = co_await bi->finish(); !w.ok()) f.error = w.message();
  f.sizes = co_await message_sizes_until_end(*bi_there);
  // The host writes, ends, and writes again: the last is never read.
  (void)bi_there->send(u8("hello"));
  (void)bi_there->send_text("end");
  (void)bi_there->send(u8("late"));
  std::vector<uint8_t> buf(3);
  std::string got;
  for (;;) {
    auto n = co_await bi->read(buf);
    if (!n.ok() || *n == 0) break;
    got.append(buf.begin(), buf.begin() + long(*n));
  }
  f.read_back = got;
  asio::steady_timer pause(ex, 200ms);
  co_await pause.async_wait(asio::use_awaitable);
  auto after = co_await bi->read(buf);
  f.after_end = after.ok() ? *after : 99;
  // Datagrams both ways.
  link.send_datagram(u8("to the host"));
  for (;;) {
    auto ev = co_await d_there->next_event();
    if (ev.kind == rtc::ChannelEvent::Kind::kMessage) {
      f.datagram_there = text_of(ev.data);
      break;
    }
    if (ev.kind == rtc::ChannelEvent::Kind::kEnd) break;
  }
  (void)d_there->send(u8("to the viewer"));
  auto item = co_await link.datagrams_in->queue.next();
  if (item && !item->end) f.datagram_here = text_of(item->bytes);
  co_return f;
}

TEST_F(RtcConnect, AnAnswerWithoutTButSignedConnectsAndBytesFlowBothWays) {
  testing::RendezvousFixture fixture;
  const HostKey key = HostKey::generate().value();
  std::shared_ptr<Answerer> host;
  fixture.set_connect_hello(R"({"t":"hello","online":true,"iceServers":[{"urls":7}]})");
  fixture.set_connect_reply([&](const std::string& offer) -> std::optional<std::string> {
    auto [answer, a] = host_answer(offer);
    host = a;
    return json{{"sdp", answer}, {"sig", sign(key, offer, answer)}}.dump();
  });
  // The standard alphabet with its padding names the same key.
  const auto point = key.public_point();
  auto link = connect(fixture.base_url(),
                      base64::encode(std::string_view(reinterpret_cast<const char*>(point.data()), point.size())));
  ASSERT_TRUE(link.ok()) << link.message();
  ASSERT_TRUE(host);
  auto f = quelt::testing::run_or_abort(rt_->context(), flow(*link, host), 15s);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.bi_label, "bi");
  EXPECT_EQ(f.sizes, (std::vector<size_t>{16'384, 16'384, 7'232}));
  EXPECT_EQ(f.read_back, "hello");
  EXPECT_EQ(f.after_end, 0u);
  EXPECT_EQ(f.datagram_there, "to the host");
  EXPECT_EQ(f.datagram_here, "to the viewer");
  EXPECT_EQ(link->state.get(), rtc::PeerState::kConnected);
}

struct Held {
  std::string error;
  int64_t bytes_held = 0, datagrams_held = 0;
  size_t bytes_read = 0;
  bool intact = true;
};

// Polls `done` every 20 ms until it holds or `limit` passes; whether it held.
asio::awaitable<bool> poll_until(std::function<bool()> done, std::chrono::milliseconds limit) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (const auto end = std::chrono::steady_clock::now() + limit;;) {
    if (done()) co_return true;
    if (std::chrono::steady_clock::now() >= end) co_return false;
    pause.expires_after(20ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// The host sends far more than the viewer reads: what the viewer holds stays
// bounded, and nothing of the stream is lost.
asio::awaitable<Held> flood(RendezvousLink& link, std::shared_ptr<Answerer> host) {
  Held h;
  auto ex = co_await asio::this_coro::executor;
  auto d_there = co_await host->channels.next();
  auto bi = co_await link.open_stream("bi");
  if (!d_there || !bi.ok()) {
    h.error = "no channels";
    co_return h;
  }
  (void)co_await bi->write(u8("x"));
  auto bi_there = co_await host->channels.next();
  if (!bi_there) {
    h.error = "no bi at the host";
    co_return h;
  }
  // Unreliable messages sent in a burst are dropped on the way; in small
  // steps they arrive.
  asio::steady_timer pause(ex);
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 50; ++j) (void)d_there->send(u8("datagram"));
    pause.expires_after(5ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  // The rest have a moment to arrive, past the bound should it not hold.
  pause.expires_after(300ms);
  co_await pause.async_wait(asio::use_awaitable);
  auto& datagrams = link.datagrams_in->held->messages;
  (void)co_await poll_until([&] { return datagrams.load() > 100; }, 15s);
  h.datagrams_held = datagrams.load();
  // Then the stream: the association pauses with it, so it comes second.
  // However slowly it arrives, the pump stops once it holds past its limit.
  constexpr size_t kPieces = 48, kSize = 65'536;
  for (size_t i = 0; i < kPieces; ++i) (void)bi_there->send(std::vector<uint8_t>(kSize, uint8_t(i)));
  auto& bytes = bi->reader().held->bytes;
  (void)co_await poll_until([&] { return bytes.load() > kReaderHeldBytes; }, 20s);
  pause.expires_after(300ms);
  co_await pause.async_wait(asio::use_awaitable);
  h.bytes_held = bytes.load();
  // The stream's reader sits behind bi's own reader state; read it all now.
  std::vector<uint8_t> buf(kSize);
  while (h.bytes_read < kPieces * kSize) {
    auto n = co_await bi->read(buf);
    if (!n.ok() || *n == 0) break;
    for (size_t i = 0; i < *n; ++i) h.intact &= buf[i] == uint8_t((h.bytes_read + i) / kSize);
    h.bytes_read += *n;
  }
  co_return h;
}

TEST_F(RtcConnect, WhatTheViewerHoldsStaysBoundedWhileItDoesNotRead) {
  testing::RendezvousFixture fixture;
  const HostKey key = HostKey::generate().value();
  std::shared_ptr<Answerer> host;
  fixture.set_connect_hello(R"({"t":"hello","online":true})");
  fixture.set_connect_reply([&](const std::string& offer) -> std::optional<std::string> {
    auto [answer, a] = host_answer(offer);
    host = a;
    return json{{"t", "answer"}, {"sdp", answer}, {"sig", sign(key, offer, answer)}}.dump();
  });
  auto link = connect(fixture.base_url(), key.public_b64url());
  ASSERT_TRUE(link.ok()) << link.message();
  auto h = quelt::testing::run_or_abort(rt_->context(), flood(*link, host), 60s);
  EXPECT_EQ(h.error, "");
  EXPECT_GT(h.datagrams_held, 100);
  EXPECT_LE(h.datagrams_held, kReaderHeldMessages);
  // The pump stopped once it held its limit; SCTP's window holds the rest back.
  EXPECT_GT(h.bytes_held, kReaderHeldBytes);
  EXPECT_LE(h.bytes_held, kReaderHeldBytes + 65'536);
  EXPECT_EQ(h.bytes_read, 48u * 65'536u);
  EXPECT_TRUE(h.intact);
}

}  // namespace
}  // namespace quelt::viewer::net

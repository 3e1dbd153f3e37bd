#include "remote/introducer.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/blocking_pool.h"
#include "base/ip.h"
#include "base/log.h"
#include "base/task_group.h"
#include "base/url.h"
#include "platform/restart.h"
#include "remote/introducer_text.h"
#include "remote/registry.h"
#include "remote/ws_client.h"
#include "rtc/async.h"
#include "service/service_url.h"
#include "state/host_key.h"
#include "state/remote_switch.h"
#include "state/status.h"
#include "testmode/switch.h"

namespace quelt::remote {

namespace asio = boost::asio;
using namespace messages::rendezvous;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kNotReady = "the host isn't ready";

struct Incoming {
  Result<WsFrame> frame;
};
struct Outgoing {
  ToIntroducer msg;
};
struct KeepaliveTick {};
struct SettingTick {};
// One queue of everything the run waits for, so that each is taken in the
// order it became ready and none starves the others.
using Event = std::variant<Incoming, Outgoing, KeepaliveTick, SettingTick>;

// What the run's helpers share with it.
struct RunShared {
  std::unique_ptr<WsClient> ws;
  std::atomic<bool> ended{false};
};

asio::awaitable<void> read_frames(std::shared_ptr<RunShared> shared, rtc::AsyncQueue<Event>::Sender events) {
  while (!shared->ended) {
    auto frame = co_await shared->ws->read();
    bool last = !frame.ok() || frame->kind == WsFrame::Kind::kEnd;
    if (!events.push(Incoming{std::move(frame)}) || last) co_return;
  }
}

// Periodic, first tick at once; ticks missed while the run was busy come
// back to back. The run's end cancels the wait.
asio::awaitable<void> tick(std::shared_ptr<RunShared> shared, milliseconds period, Event what,
                           rtc::AsyncQueue<Event>::Sender events) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = Clock::now();
  while (!shared->ended) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    if (shared->ended || !events.push(what)) co_return;
    next += period;
  }
}

// The outgoing queue's items into the run's queue; the run's end cancels
// the wait.
asio::awaitable<void> pump_outbox(std::shared_ptr<RunShared> shared, rtc::AsyncQueue<ToIntroducer>::Receiver outbox,
                                  rtc::AsyncQueue<Event>::Sender events) {
  for (;;) {
    auto item = co_await outbox.next();
    if (!item || shared->ended) co_return;
    if (!events.push(Outgoing{std::move(*item)})) co_return;
  }
}

std::string signal_url(const HostKey& key) {
  std::string base = service_base_url();
  if (size_t at = base.find("http"); at != std::string::npos) base.replace(at, 4, "ws");
  return base + "/signal/host/" + key.host_id();
}

asio::awaitable<void> command_task(Command command, rtc::IntroducerOutbox outbox, IntroducerOptions options) {
  auto job = run_blocking([work = options.work.run_command, command] { return work(command); });
  auto outcome = co_await std::move(job);
  FleetCommandOutcome done = outcome ? std::move(*outcome) : FleetCommandOutcome{"the action failed", false};
  outbox.push(CommandResult{command.id, done.ok, done.message});
  if (done.after == FleetAfterStep::kNone) co_return;
  asio::steady_timer wait(co_await asio::this_coro::executor, options.timings.restart_wait);
  co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
  auto restart = run_blocking([work = options.work.restart, after = done.after] {
    work(after);
    return true;
  });
  co_await std::move(restart);
}

asio::awaitable<void> enroll_task(Enroll enroll, rtc::IntroducerOutbox outbox, IntroducerOptions options) {
  auto job = run_blocking([work = options.work.enroll, enroll] { return work(enroll); });
  auto outcome = co_await std::move(job);
  CommandResult result{enroll.id, false, "it failed"};
  if (outcome && outcome->ok()) {
    result.ok = true;
    result.message = outcome->value();
  } else if (outcome) {
    result.message = outcome->message();
  }
  outbox.push(std::move(result));
}

// Offers being answered; a browser past the limit is refused at once.
std::atomic<size_t> g_offers_in_progress{0};

asio::awaitable<void> offer_task(Offer offer, HostKey key, rtc::IntroducerOutbox outbox, rtc::BridgeEndpoint local_wt,
                                 IntroducerOptions options) {
  struct Release {
    ~Release() { g_offers_in_progress.fetch_sub(1); }
  } release;
  co_await options.work.answer_offer(std::move(offer), std::move(key), std::move(outbox), std::move(local_wt));
}

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string sleep_text(milliseconds d) { return std::to_string(d.count() / 1000); }

// One connection as its steps build it up, all on one strand.
struct Run {
  Run(milliseconds& retry, rtc::BridgeEndpoint wt, const IntroducerOptions& o, TaskGroup& w, asio::any_io_executor e)
      : retry_delay(retry), local_wt(std::move(wt)), options(o), t(o.timings), work(w), helpers(e), ex(e) {}
  milliseconds& retry_delay;
  rtc::BridgeEndpoint local_wt;
  const IntroducerOptions& options;
  const IntroducerTimings& t;
  TaskGroup& work;    // offers, commands, enrolments: they may outlive the run
  TaskGroup helpers;  // the reader, the pump and the ticks: the run's own
  asio::any_io_executor ex;
  std::optional<HostKey> key;
  std::string url;
  std::string service_host;
  std::shared_ptr<RunShared> shared = std::make_shared<RunShared>();
  std::optional<rtc::AsyncQueue<Event>::Receiver> events;
  rtc::AsyncQueue<ToIntroducer>::Sender outbox;
  Clock::time_point last_pong = Clock::now();
  bool accepted = false;
  bool turned_off = false;

  asio::awaitable<Result<void>> send_text(std::string text) {
    auto sent = co_await shared->ws->write_text(std::move(text));
    if (!sent && sent.message() == kWsClosedByPeer) co_return make_error("introducer closed the connection");
    co_return sent;
  }
  asio::awaitable<Result<void>> send(const ToIntroducer& msg) {
    co_return co_await send_text(messages::introducer_msg_to_json(msg));
  }
};

using RunStep = asio::awaitable<Result<void>> (*)(Run&);

asio::awaitable<Result<void>> key_loads(Run& r) {
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) co_return key.error();
  r.key = std::move(*key);
  r.url = signal_url(*r.key);
  auto parts = url_split(r.url);
  r.service_host = parts ? parts->host : std::string(kServiceHost);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> link_opens(Run& r) {
  auto opened = co_await WsClient::open(r.ex, r.url, r.t.open_limit);
  if (!opened) co_return make_error("connecting to the introducer: " + opened.message());
  r.shared->ws = std::move(*opened);
  co_return Result<void>{};
}

// The reader ends with the socket; the pump and the ticks when the run's
// end cancels their waits.
asio::awaitable<Result<void>> helpers_start(Run& r) {
  auto [event_in, events] = rtc::AsyncQueue<Event>::make(r.ex);
  r.events.emplace(std::move(events));
  auto [outbox, outbox_out] = rtc::AsyncQueue<ToIntroducer>::make(r.ex);
  r.outbox = std::move(outbox);
  r.helpers.spawn(read_frames(r.shared, event_in));
  r.helpers.spawn_until_end(pump_outbox(r.shared, std::move(outbox_out), event_in));
  r.helpers.spawn_until_end(tick(r.shared, r.t.ping, KeepaliveTick{}, event_in));
  r.helpers.spawn_until_end(tick(r.shared, r.t.setting_poll, SettingTick{}, event_in));
  co_return Result<void>{};
}

// What one event does: nothing while the run goes on, or how it ended.
using Next = std::optional<Result<void>>;

asio::awaitable<Next> on_message(Run& r, Challenge& challenge) {
  auto sig = r.key->sign(as_bytes(introducer_signed_text(challenge.nonce)));
  if (!sig) co_return make_error("signing failed");
  // Named, not a temporary of the co_await: GCC 12 destroys such a
  // temporary twice.
  const ToIntroducer auth = Auth{r.key->public_b64url(), base64::encode_url(std::span<const uint8_t>(*sig))};
  auto sent = co_await r.send(auth);
  if (!sent) co_return sent.error();
  co_return Next();
}

asio::awaitable<Next> on_message(Run& r, Ready&) {
  r.accepted = true;
  r.retry_delay = r.t.retry_first;
  remote_state_set(RemoteState::kReady);
  spdlog::info("remote access ready (host {})", r.key->host_id());
  co_return Next();
}

asio::awaitable<Next> on_message(Run& r, Offer& offer) {
  if (!r.accepted) {
    spdlog::debug("introducer: an offer before it accepted this computer");
    r.outbox.push(AnswerError{offer.session, std::string(kNotReady)});
    co_return Next();
  }
  auto ip = offer.ip ? ip_parse(*offer.ip) : std::nullopt;
  offer.ip = ip ? std::optional<std::string>(ip_text(*ip)) : std::nullopt;
  spdlog::info("remote offer from {} ({})", offer.ip.value_or("?"), sdp_candidate_summary(offer.sdp));
  const auto& o = r.options;
  if (g_offers_in_progress.fetch_add(1) >= o.offers_at_once || remote_peer_count() >= o.peers_live) {
    g_offers_in_progress.fetch_sub(1);
    spdlog::warn("remote peer: refused (at most {} offers at once and {} remote peers)", o.offers_at_once,
                 o.peers_live);
    r.outbox.push(AnswerError{offer.session, rtc::kAnswerFailed});
    co_return Next();
  }
  r.work.spawn(offer_task(std::move(offer), *r.key, r.outbox, r.local_wt, o));
  co_return Next();
}

asio::awaitable<Next> on_message(Run& r, Command& command) {
  if (!r.accepted) {
    spdlog::debug("introducer: a request before it accepted this computer");
    r.outbox.push(CommandResult{command.id, false, std::string(kNotReady)});
    co_return Next();
  }
  r.work.spawn(command_task(std::move(command), r.outbox, r.options));
  co_return Next();
}

asio::awaitable<Next> on_message(Run& r, Enroll& enroll) {
  if (!r.accepted) {
    spdlog::debug("introducer: a request before it accepted this computer");
    r.outbox.push(CommandResult{enroll.id, false, std::string(kNotReady)});
    co_return Next();
  }
  r.work.spawn(enroll_task(std::move(enroll), r.outbox, r.options));
  co_return Next();
}

asio::awaitable<Next> on_message(Run&, Other&) { co_return Next(); }

asio::awaitable<Next> on_event(Run& r, Incoming& in) {
  if (!in.frame) co_return in.frame.error();
  const WsFrame& frame = *in.frame;
  if (frame.kind == WsFrame::Kind::kEnd) co_return make_error("introducer closed the connection");
  if (frame.kind != WsFrame::Kind::kText) co_return Next();
  if (frame.data == "pong") {
    r.last_pong = Clock::now();
    if (r.accepted) remote_state_set(RemoteState::kReady);
    co_return Next();
  }
  auto msg = introducer_parse_message(frame.data);
  if (!msg) {
    spdlog::debug("introducer: {}", log_escape(msg.message()));
    co_return Next();
  }
  auto handling = std::visit([&r](auto& m) { return on_message(r, m); }, *msg);
  co_return co_await std::move(handling);
}

asio::awaitable<Next> on_event(Run& r, Outgoing& out) {
  auto sent = co_await r.send(out.msg);
  if (!sent) co_return sent.error();
  co_return Next();
}

asio::awaitable<Next> on_event(Run& r, KeepaliveTick&) {
  auto now = Clock::now();
  auto silence = now > r.last_pong ? now - r.last_pong : Clock::duration::zero();
  if (silence > r.t.silent) co_return make_error(r.service_host + " stopped answering");
  if (silence > r.t.quiet) remote_state_set(RemoteState::kConnecting);
  auto sent = co_await r.send_text("ping");
  if (!sent) co_return sent.error();
  co_return Next();
}

asio::awaitable<Next> on_event(Run& r, SettingTick&) {
  if (remote_setting_enabled()) co_return Next();
  spdlog::info("remote access turned off");
  r.turned_off = true;
  co_return Result<void>{};
}

// The service's messages and the run's own, until the link fails or remote
// access is turned off.
asio::awaitable<Result<void>> serve(Run& r) {
  for (;;) {
    auto event = co_await r.events->next();
    if (!event) co_return make_error("introducer link stopped");
    auto handling = std::visit([&r](auto& e) { return on_event(r, e); }, *event);
    if (auto next = co_await std::move(handling)) co_return std::move(*next);
  }
}

// In order; the first that fails ends the run, and the last runs until the
// link ends.
constexpr RunStep kRunSteps[] = {key_loads, link_opens, helpers_start, serve};

// Whatever ended the run stops its helpers and waits for them. Turned off,
// the close goes out first; the socket goes once it has, or after a moment
// should the service not take it.
asio::awaitable<void> run_end(Run& r) {
  r.shared->ended = true;
  if (r.turned_off && r.shared->ws) {
    auto closing = r.shared;
    asio::steady_timer grace(r.ex, std::chrono::seconds(2));
    grace.async_wait([closing](const boost::system::error_code&) { closing->ws->abort(); });
    co_await closing->ws->close();
    grace.cancel();
  }
  if (r.shared->ws) r.shared->ws->abort();
  r.helpers.end();
  co_await r.helpers.join();
}

asio::awaitable<Result<void>> run_here(milliseconds& retry_delay, rtc::BridgeEndpoint local_wt,
                                       const IntroducerOptions& options, TaskGroup& work) {
  // A co_await of its own: g++ 12 destroys the temporaries of a full-expression holding one twice.
  auto ex = co_await asio::this_coro::executor;
  Run r(retry_delay, std::move(local_wt), options, work, std::move(ex));
  Result<void> outcome;
  for (RunStep step : kRunSteps) {
    outcome = co_await step(r);
    if (!outcome) break;
  }
  co_await run_end(r);
  co_return outcome;
}

}  // namespace

void remote_state_set(RemoteState state) {
  remote_access_state().store(static_cast<uint8_t>(state), std::memory_order_relaxed);
}

RemoteState remote_state() { return static_cast<RemoteState>(remote_access_state().load(std::memory_order_relaxed)); }

std::string introducer_signed_text(std::string_view nonce) {
  std::string text = "quelt-signal-v1\n";
  text += nonce;
  return text;
}

IntroducerWork introducer_default_work(rtc::BridgeStarter bridge, FleetHostActions actions) {
  IntroducerWork w;
  w.run_command = [actions = std::move(actions)](const Command& c) {
    return fleet_run_command(c.cmd, c.assertion, actions);
  };
  w.enroll = [](const Enroll& e) { return fleet_enroll(e.key, e.cred, e.mac); };
  w.restart = [](FleetAfterStep after) {
    const bool host = after == FleetAfterStep::kRestartHost;
    if (test_mode_enabled()) {
      testmode_record("restart", nlohmann::ordered_json(host ? "quelt" : "computer"));
      return;
    }
    auto done = host ? power_restart_host([] {}) : power_restart_computer();
    if (!done) spdlog::warn("remote command: {}", log_escape(done.message()));
  };
  w.answer_offer = [bridge = std::move(bridge)](messages::rendezvous::Offer offer, HostKey key,
                                                rtc::IntroducerOutbox outbox, rtc::BridgeEndpoint endpoint) {
    return rtc::remote_answer_offer(std::move(offer), std::move(key), std::move(outbox), std::move(endpoint), bridge);
  };
  return w;
}

asio::awaitable<Result<void>> introducer_run(milliseconds& retry_delay, const rtc::BridgeEndpoint& local_wt,
                                             const IntroducerOptions& options) {
  // One strand: the run alone reads and writes the connection. Alone, the
  // run's work is its own and ends before it returns.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  TaskGroup work(strand);
  auto ended = co_await asio::co_spawn(strand, run_here(retry_delay, local_wt, options, work), asio::use_awaitable);
  co_await work.join();
  co_return ended;
}

asio::awaitable<void> introducer_loop(rtc::BridgeEndpoint local_wt, IntroducerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  const auto& t = options.timings;
  // Each run on this strand. The offers, commands and enrolments the runs
  // take are the loop's, which is the host's: a command's restart comes
  // even when its run has ended.
  auto strand = asio::make_strand(ex);
  TaskGroup work(strand);
  milliseconds retry_delay = t.retry_first;
  asio::steady_timer wait(ex);
  for (;;) {
    if (!remote_setting_enabled()) {
      remote_state_set(RemoteState::kOff);
      wait.expires_after(t.setting_poll);
      co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    remote_state_set(RemoteState::kConnecting);
    auto ended = co_await asio::co_spawn(strand, run_here(retry_delay, local_wt, options, work), asio::use_awaitable);
    if (ended) {
      retry_delay = t.retry_first;
      continue;
    }
    remote_state_set(RemoteState::kConnecting);
    spdlog::warn("remote access: {}; retrying in {}s", log_escape(ended.message()), sleep_text(retry_delay));
    wait.expires_after(retry_delay);
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    retry_delay = std::min(retry_delay * 2, t.retry_max);
  }
}

}  // namespace quelt::remote

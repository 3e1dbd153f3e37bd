#include "remote/introducer.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
#include "testmode/test_mode.h"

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

// What the run's helpers share with it; they outlive the run when they must.
struct RunShared {
  std::unique_ptr<WsClient> ws;
  std::atomic<bool> ended{false};
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
};

asio::awaitable<void> read_frames(std::shared_ptr<RunShared> shared, rtc::AsyncQueue<Event>::Sender events) {
  while (!shared->ended) {
    auto frame = co_await shared->ws->read();
    bool last = !frame.ok() || frame->kind == WsFrame::Kind::kEnd;
    if (!events.push(Incoming{std::move(frame)}) || last) co_return;
  }
}

// Periodic, first tick at once; ticks missed while the run was busy come
// back to back.
asio::awaitable<void> tick(std::shared_ptr<RunShared> shared, std::shared_ptr<asio::steady_timer> timer,
                           milliseconds period, Event what, rtc::AsyncQueue<Event>::Sender events) {
  auto next = Clock::now();
  while (!shared->ended) {
    timer->expires_at(next);
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (shared->ended || !events.push(what)) co_return;
    next += period;
  }
}

// The outgoing queue's items into the run's queue; ends when the run does
// (it wakes this with an item of its own).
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

asio::awaitable<Result<void>> run_here(milliseconds& retry_delay, rtc::BridgeEndpoint local_wt,
                                       IntroducerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  const auto& t = options.timings;
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) co_return key.error();
  const std::string host_id = key->host_id();
  const std::string url = signal_url(*key);
  auto parts = url_split(url);
  const std::string service_host = parts ? parts->host : std::string(kServiceHost);

  auto opened = co_await WsClient::open(ex, url, t.open_limit);
  if (!opened) co_return make_error("connecting to the introducer: " + opened.message());

  auto shared = std::make_shared<RunShared>();
  shared->ws = std::move(*opened);
  auto [event_in, events] = rtc::AsyncQueue<Event>::make(ex);
  auto [outbox, outbox_out] = rtc::AsyncQueue<ToIntroducer>::make(ex);
  asio::co_spawn(ex, read_frames(shared, event_in), asio::detached);
  asio::co_spawn(ex, pump_outbox(shared, std::move(outbox_out), event_in), asio::detached);
  for (auto [period, what] :
       {std::pair<milliseconds, Event>{t.ping, KeepaliveTick{}}, {t.setting_poll, SettingTick{}}}) {
    auto timer = std::make_shared<asio::steady_timer>(ex);
    shared->timers.push_back(timer);
    asio::co_spawn(ex, tick(shared, timer, period, what, event_in), asio::detached);
  }
  event_in = rtc::AsyncQueue<Event>::Sender();
  // Whatever ends the run stops its helpers: the reader by the socket, the
  // timers by cancellation, the pump by an item of the run's own.
  struct Stop {
    std::shared_ptr<RunShared> shared;
    rtc::AsyncQueue<ToIntroducer>::Sender& outbox;
    bool keep_socket = false;
    ~Stop() {
      shared->ended = true;
      for (auto& timer : shared->timers) timer->cancel();
      outbox.push(Auth{});
      if (!keep_socket) shared->ws->abort();
    }
  } stop{shared, outbox};

  auto last_pong = Clock::now();
  bool accepted = false;

  auto send_text = [&](std::string text) -> asio::awaitable<Result<void>> {
    auto sent = co_await shared->ws->write_text(std::move(text));
    if (!sent && sent.message() == kWsClosedByPeer) co_return make_error("introducer closed the connection");
    co_return sent;
  };
  auto send = [&](const ToIntroducer& msg) -> asio::awaitable<Result<void>> {
    co_return co_await send_text(messages::introducer_msg_to_json(msg));
  };

  for (;;) {
    auto event = co_await events.next();
    if (!event) co_return make_error("introducer link stopped");
    if (auto* in = std::get_if<Incoming>(&*event)) {
      if (!in->frame) co_return in->frame.error();
      const WsFrame& frame = *in->frame;
      if (frame.kind == WsFrame::Kind::kEnd) co_return make_error("introducer closed the connection");
      if (frame.kind != WsFrame::Kind::kText) continue;
      if (frame.data == "pong") {
        last_pong = Clock::now();
        if (accepted) remote_state_set(RemoteState::kReady);
        continue;
      }
      auto msg = introducer_parse_message(frame.data);
      if (!msg) {
        spdlog::debug("introducer: {}", log_escape(msg.message()));
        continue;
      }
      if (auto* challenge = std::get_if<Challenge>(&*msg)) {
        auto sig = key->sign(as_bytes(introducer_signed_text(challenge->nonce)));
        if (!sig) co_return make_error("signing failed");
        auto sent = co_await send(Auth{key->public_b64url(), base64::encode_url(std::span<const uint8_t>(*sig))});
        if (!sent) co_return sent.error();
      } else if (std::holds_alternative<Ready>(*msg)) {
        accepted = true;
        retry_delay = t.retry_first;
        remote_state_set(RemoteState::kReady);
        spdlog::info("remote access ready (host {})", host_id);
      } else if (auto* offer = std::get_if<Offer>(&*msg)) {
        if (!accepted) {
          spdlog::debug("introducer: an offer before it accepted this computer");
          outbox.push(AnswerError{offer->session, std::string(kNotReady)});
          continue;
        }
        auto ip = offer->ip ? ip_parse(*offer->ip) : std::nullopt;
        offer->ip = ip ? std::optional<std::string>(ip_text(*ip)) : std::nullopt;
        spdlog::info("remote offer from {} ({})", offer->ip.value_or("?"), sdp_candidate_summary(offer->sdp));
        if (g_offers_in_progress.fetch_add(1) >= options.offers_at_once || remote_peer_count() >= options.peers_live) {
          g_offers_in_progress.fetch_sub(1);
          spdlog::warn("remote peer: refused (at most {} offers at once and {} remote peers)", options.offers_at_once,
                       options.peers_live);
          outbox.push(AnswerError{offer->session, rtc::kAnswerFailed});
          continue;
        }
        asio::co_spawn(ex, offer_task(std::move(*offer), *key, outbox, local_wt, options), asio::detached);
      } else if (auto* command = std::get_if<Command>(&*msg)) {
        if (!accepted) {
          spdlog::debug("introducer: a request before it accepted this computer");
          outbox.push(CommandResult{command->id, false, std::string(kNotReady)});
          continue;
        }
        asio::co_spawn(ex, command_task(std::move(*command), outbox, options), asio::detached);
      } else if (auto* enroll = std::get_if<Enroll>(&*msg)) {
        if (!accepted) {
          spdlog::debug("introducer: a request before it accepted this computer");
          outbox.push(CommandResult{enroll->id, false, std::string(kNotReady)});
          continue;
        }
        asio::co_spawn(ex, enroll_task(std::move(*enroll), outbox, options), asio::detached);
      }
    } else if (auto* out = std::get_if<Outgoing>(&*event)) {
      auto sent = co_await send(out->msg);
      if (!sent) co_return sent.error();
    } else if (std::holds_alternative<KeepaliveTick>(*event)) {
      auto now = Clock::now();
      auto silence = now > last_pong ? now - last_pong : Clock::duration::zero();
      if (silence > t.silent) co_return make_error(service_host + " stopped answering");
      if (silence > t.quiet) remote_state_set(RemoteState::kConnecting);
      auto sent = co_await send_text("ping");
      if (!sent) co_return sent.error();
    } else if (std::holds_alternative<SettingTick>(*event)) {
      if (remote_setting_enabled()) continue;
      spdlog::info("remote access turned off");
      // The close goes out on its own; the socket goes once it has (or after
      // a moment, should the service not take it).
      stop.keep_socket = true;
      auto closing = shared;
      asio::co_spawn(
          ex,
          [closing]() -> asio::awaitable<void> {
            asio::steady_timer grace(co_await asio::this_coro::executor, std::chrono::seconds(2));
            grace.async_wait([closing](const boost::system::error_code&) { closing->ws->abort(); });
            co_await closing->ws->close();
            closing->ws->abort();
            grace.cancel();
          },
          asio::detached);
      co_return Result<void>{};
    }
  }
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

IntroducerWork introducer_default_work() {
  IntroducerWork w;
  w.run_command = [](const Command& c) { return fleet_run_command(c.cmd, c.assertion); };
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
  w.answer_offer = rtc::remote_answer_offer;
  return w;
}

asio::awaitable<Result<void>> introducer_run(milliseconds& retry_delay, const rtc::BridgeEndpoint& local_wt,
                                             const IntroducerOptions& options) {
  // One strand: the run alone reads and writes the connection.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_here(retry_delay, local_wt, options), asio::use_awaitable);
}

asio::awaitable<void> introducer_loop(rtc::BridgeEndpoint local_wt, IntroducerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  const auto& t = options.timings;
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
    auto ended = co_await introducer_run(retry_delay, local_wt, options);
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

// The running session: a fair wait over its sources (passkey answer, host
// messages, datagrams, commands, the 10 ms and 1 s tickers), each event
// handled, then the video pipeline moved along after it.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include "json/traits.h"
#include "viewer/net_session.h"

namespace quelt::viewer::net {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kFastTick = std::chrono::milliseconds(10);
// How long an ended control stream waits for the session's close and its reason.
constexpr auto kEndReasonWait = std::chrono::milliseconds(300);
constexpr auto kSlowTick = std::chrono::seconds(1);

// What the engine keeps of a message on its way to the host: the viewport
// for the next welcome, the video wish, the sound player dropped when sound
// is turned off.
void remember_wishes(CarriedOver& kept, ViewerShared& shared, const messages::ClientMsg& msg) {
  if (auto* viewport = std::get_if<messages::client::Viewport>(&msg)) kept.viewport = *viewport;
  if (auto* video = std::get_if<messages::client::Video>(&msg)) shared.video_wanted.store(video->on);
}

void remember_sent(Attempt& a, const messages::ClientMsg& msg) {
  remember_wishes(a.carried, *a.shared, msg);
  if (auto* audio = std::get_if<messages::client::Audio>(&msg); audio && !audio->on) a.player.reset();
}

wt::Task<void> handle_command(Attempt& a, ViewerCommand c) {
  if (auto* in = std::get_if<command::Input>(&c)) {
    if (!viewer_input_allowed(a.shared->host.welcome())) co_return;
    InputRecord rec = proto_input_encode(in->event);
    if (auto w = co_await viewer_stream_write(a.input, rec); !w) {
      a.end = failed("the input stream broke", {w.message()});
    }
  } else if (auto* m = std::get_if<command::Message>(&c)) {
    remember_sent(a, m->msg);
    if (auto w = co_await viewer_send_control(a.control, m->msg); !w) {
      a.end = failed("the control stream broke", {w.message()});
    }
  } else if (auto* u = std::get_if<command::Upload>(&c)) {
    a.tasks.spawn(viewer_upload(a.link, a.shared, std::move(u->path), std::move(u->folder)));
  } else if (auto* b = std::get_if<command::Blob>(&c)) {
    a.tasks.spawn(viewer_send_blob_stream(a.link, std::move(*b)));
  } else if (auto* mic = std::get_if<command::Mic>(&c)) {
    a.mic.reset();
    if (mic->on) {
      auto link = a.link;
      auto started = microphone_start(a.shared->ports, [link](Bytes d) mutable { (void)link.send_datagram(d); });
      if (started) {
        a.mic = std::move(*started);
      } else {
        a.shared->events.push(event::Failed{"Couldn't use the microphone: " + started.message()});
      }
    }
    const messages::ClientMsg m = messages::client::Mic{a.mic != nullptr};
    if (auto w = co_await viewer_send_control(a.control, m); !w)
      a.end = failed("the control stream broke", {w.message()});
  }
}

void tick_fast(Attempt& a) {
  const auto now = Clock::now();
  for (auto& m : a.media) m.assembler.poll(rtt_deadline(a.rtt), now);
}

void tick_slow(Attempt& a) {
  viewer_debug_log("tick");
  (void)a.link.send_datagram(ping_datagram(a.ms_since_start()));
  uint64_t dropped = 0;
  for (const auto& m : a.media) dropped += m.assembler.dropped();
  a.shared->stats.update([&](ViewerStats& s) { s.dropped_total = dropped; });
  a.shared->stats.tick();
}

// What one turn of the wait took from its source.
struct PasskeyReply {
  messages::ClientMsg msg;
};
struct FastTick {};
struct SlowTick {};
struct SourceEnded {
  std::string reason;
};
struct ViewerClosed {};
using LoopEvent =
    std::variant<PasskeyReply, HostMessage, Bytes, ViewerCommand, FastTick, SlowTick, SourceEnded, ViewerClosed>;

// The loop's six sources, each giving its next event when it has one.
//
// They are polled, from a source chosen at random each turn, rather than
// each fed by a task of its own into one channel: a channel serves in
// arrival order, so under a flood of datagrams a tick or a command would
// wait behind every datagram already queued, with the video pumped after
// each; the random start takes any ready source within a few turns, so
// datagrams can't starve commands and timers, nor the reverse. A datagram
// also costs a lock and a pop here, not a hop through a channel.
class Sources {
 public:
  explicit Sources(Attempt& a) : a_(a), inbox_(*a.inbox) {}

  std::optional<LoopEvent> take() {
    using Source = std::optional<LoopEvent> (Sources::*)();
    static constexpr std::array<Source, 6> kSources = {&Sources::passkey_answer, &Sources::host_message,
                                                       &Sources::datagram,       &Sources::command,
                                                       &Sources::fast_tick,      &Sources::slow_tick};
    const size_t first = rng_() % kSources.size();
    for (size_t i = 0; i < kSources.size(); ++i) {
      if (auto event = (this->*kSources[(first + i) % kSources.size()])()) return event;
    }
    return std::nullopt;
  }

  // When the next tick is due, for the wait when no source has anything.
  Instant next_tick() const { return std::min(next_fast_, next_slow_); }

 private:
  // The person's answer, or "error" when they declined or this computer
  // can't answer.
  std::optional<LoopEvent> passkey_answer() {
    std::optional<Result<messages::Response>> answer;
    {
      std::lock_guard lock(inbox_.mu);
      answer.swap(inbox_.passkey_answer);
    }
    if (!answer) return std::nullopt;
    messages::Response reply;
    if (*answer) {
      viewer_debug_log("passkey: answered " + json::value_to_json((*answer)->mode));
      reply = std::move(**answer);
    } else {
      reply.mode = "error";
    }
    return PasskeyReply{std::move(reply)};
  }

  // The stream's end comes after every message read before it.
  std::optional<LoopEvent> host_message() {
    std::lock_guard lock(inbox_.mu);
    if (!inbox_.control.empty()) {
      HostMessage msg = std::move(inbox_.control.front());
      inbox_.control.pop_front();
      return msg;
    }
    if (inbox_.control_closed) return SourceEnded{"control stream ended"};
    return std::nullopt;
  }

  std::optional<LoopEvent> datagram() {
    Bytes d;
    {
      std::lock_guard lock(inbox_.mu);
      if (inbox_.datagrams.empty()) {
        if (inbox_.datagram_error) return SourceEnded{*inbox_.datagram_error};
        return std::nullopt;
      }
      d = std::move(inbox_.datagrams.front());
      inbox_.datagrams.pop_front();
    }
    inbox_.space.notify();
    return d;
  }

  std::optional<LoopEvent> command() {
    if (a_.commands->closed()) return ViewerClosed{};
    if (auto c = a_.commands->take()) return std::move(*c);
    return std::nullopt;
  }

  // Both tickers fire first as the loop starts, then once per period.
  std::optional<LoopEvent> fast_tick() {
    if (!due(next_fast_, kFastTick)) return std::nullopt;
    return FastTick{};
  }
  std::optional<LoopEvent> slow_tick() {
    if (!due(next_slow_, kSlowTick)) return std::nullopt;
    return SlowTick{};
  }
  static bool due(Instant& next, Clock::duration period) {
    const auto now = Clock::now();
    if (now < next) return false;
    next = std::max(next + period, now);
    return true;
  }

  Attempt& a_;
  Inbox& inbox_;
  Instant next_fast_ = Clock::now(), next_slow_ = Clock::now();
  std::minstd_rand rng_{std::random_device{}()};
};

wt::Task<void> handle_event(Attempt& a, LoopEvent event) {
  if (auto* passkey = std::get_if<PasskeyReply>(&event)) {
    if (auto w = co_await viewer_send_control(a.control, passkey->msg); !w) {
      a.end = failed("the control stream broke", {w.message()});
    }
  } else if (auto* msg = std::get_if<HostMessage>(&event)) {
    co_await handle_host_message(a, std::move(*msg));
  } else if (auto* d = std::get_if<Bytes>(&event)) {
    handle_datagram(a, std::move(*d));
  } else if (auto* c = std::get_if<ViewerCommand>(&event)) {
    co_await handle_command(a, std::move(*c));
  } else if (std::holds_alternative<FastTick>(event)) {
    tick_fast(a);
  } else if (std::holds_alternative<SlowTick>(event)) {
    tick_slow(a);
  } else if (auto* ended = std::get_if<SourceEnded>(&event)) {
    std::string reason = std::move(ended->reason);
    // The host's own reason comes with its close, a moment after its streams end.
    if (!a.link.rtc) {
      auto given = co_await close_reason_within(a.link.session, kEndReasonWait);
      if (given && !given->empty()) reason = std::move(*given);
    }
    a.end = EndEnded{std::move(reason)};
  } else if (std::holds_alternative<ViewerClosed>(event)) {
    a.link.close("closed");
    a.end = EndEnded{"viewer closed"};
  }
}

}  // namespace

wt::Task<SessionEnd> viewer_run_loop(Attempt& a) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto inbox = a.inbox;
  a.commands->set_wake([inbox] { inbox->wake.notify(); });
  Sources sources(a);

  while (!a.end) {
    if (auto event = sources.take()) {
      co_await handle_event(a, std::move(*event));
      if (!a.end) pump_video(a);
      continue;
    }
    timer.expires_at(sources.next_tick());
    boost::system::error_code ec;
    co_await (inbox->wake.wait() || timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  }

  // The end: nothing of this attempt survives into the next.
  a.commands->set_wake(nullptr);
  {
    std::lock_guard lock(inbox->mu);
    inbox->session_gone = true;
  }
  inbox->space.notify();
  a.mic.reset();
  a.player.reset();
  a.media.clear();
  if (!a.link.is_closed()) a.link.close("");
  if (a.link.rtc) {
    auto closing = a.link.rtc->close_and_wait(std::chrono::seconds(2));
    co_await std::move(closing);
  }
  co_return std::move(*a.end);
}

void remember_dropped(CarriedOver& kept, ViewerShared& shared, const ViewerCommand& dropped) {
  if (auto* m = std::get_if<command::Message>(&dropped)) remember_wishes(kept, shared, m->msg);
}

wt::Task<SessionEnd> viewer_net_loop(Target target, std::shared_ptr<ViewerShared> shared,
                                     std::shared_ptr<CommandQueue> commands, CarriedOver& carried) {
  // A co_await of its own: g++ 12 destroys the temporaries of a full-expression holding one twice.
  auto ex = co_await asio::this_coro::executor;
  Attempt a(carried, std::move(ex));
  a.target = std::move(target);
  a.shared = std::move(shared);
  a.commands = std::move(commands);
  auto connected = viewer_connect(a);
  std::optional<SessionEnd> end = co_await std::move(connected);
  if (end) {
    if (a.link && !a.link.is_closed()) a.link.close("");
    if (a.link.rtc) {
      auto closing = a.link.rtc->close_and_wait(std::chrono::seconds(2));
      co_await std::move(closing);
    }
  } else {
    auto running = viewer_run_loop(a);
    end = co_await std::move(running);
  }
  // Nothing of this attempt outlives it.
  a.tasks.end();
  co_await a.tasks.join();
  co_return std::move(*end);
}

}  // namespace quelt::viewer::net

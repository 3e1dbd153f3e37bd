#include "session/event_sources.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "video/cursor_thread.h"

namespace quelt::session {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// False when the loop has stopped taking events.
asio::awaitable<bool> deliver(Events& events, Event ev) {
  const error_code none;
  auto sent = co_await events.async_send(none, std::move(ev), kTuple);
  co_return !std::get<0>(sent);
}

asio::awaitable<void> timer_source(asio::steady_timer& timer, int source, std::chrono::milliseconds period,
                                   bool catch_up, Events& events) {
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    timer.expires_at(next);
    auto waited = co_await timer.async_wait(kTuple);
    if (std::get<0>(waited)) co_return;
    Event ev{Tick{source}};
    if (!co_await deliver(events, std::move(ev))) co_return;
    next = catch_up ? next + period : std::chrono::steady_clock::now() + period;
  }
}

template <class T, class Wrap>
asio::awaitable<void> broadcast_source(typename Broadcast<T>::Receiver rx,
                                       std::shared_ptr<asio::experimental::concurrent_channel<void(error_code)>> wake,
                                       Events& events, Wrap wrap) {
  rx.set_notify([wake] { wake->try_send(error_code{}); });
  for (;;) {
    auto r = rx.try_recv();
    if (r.status == Broadcast<T>::Status::kEmpty) {
      auto woke = co_await wake->async_receive(kTuple);
      if (std::get<0>(woke)) co_return;
      continue;
    }
    const bool closed = r.status == Broadcast<T>::Status::kClosed;
    Event ev = wrap(std::move(r));
    if (!co_await deliver(events, std::move(ev)) || closed) co_return;
  }
}

asio::awaitable<void> cursor_source(CursorWatch& cursor,
                                    std::shared_ptr<asio::experimental::concurrent_channel<void(error_code)>> wake,
                                    Events& events) {
  // A full wake channel already holds the news: changes fold into one event.
  const uint64_t id = cursor.listen([wake] { wake->try_send(error_code{}); });
  struct Unlisten {
    CursorWatch& cursor;
    uint64_t id;
    ~Unlisten() { cursor.unlisten(id); }
  } unlisten{cursor, id};
  for (;;) {
    auto woke = co_await wake->async_receive(kTuple);
    if (std::get<0>(woke)) co_return;
    Event ev{CursorIn{}};
    if (!co_await deliver(events, std::move(ev))) co_return;
  }
}

asio::awaitable<void> datagram_source(wt::Session session, Events& events) {
  for (;;) {
    // Temporaries stay out of co_await expressions: g++ 12 mishandles them.
    auto got = co_await session.recv_datagram();
    const bool failed = !got;
    Event ev{DatagramIn{std::move(got)}};
    if (!co_await deliver(events, std::move(ev)) || failed) co_return;
  }
}

asio::awaitable<void> bidi_source(wt::Session session, Events& events) {
  for (;;) {
    // Temporaries stay out of co_await expressions: g++ 12 mishandles them.
    auto got = co_await session.accept_bidi();
    const bool failed = !got;
    Event ev{BidiIn{std::move(got)}};
    if (!co_await deliver(events, std::move(ev)) || failed) co_return;
  }
}

asio::awaitable<void> uni_source(wt::Session session, Events& events) {
  for (;;) {
    // Temporaries stay out of co_await expressions: g++ 12 mishandles them.
    auto got = co_await session.accept_uni();
    const bool failed = !got;
    Event ev{UniIn{std::move(got)}};
    if (!co_await deliver(events, std::move(ev)) || failed) co_return;
  }
}

}  // namespace

EventSources::EventSources(asio::any_io_executor ex, Events& events, TaskGroup& group)
    : ex_(ex), events_(events), group_(group) {}

void EventSources::start_timer(int source, std::chrono::milliseconds period, bool catch_up) {
  auto& timer = timers_.emplace_back(ex_);
  group_.spawn(timer_source(timer, source, period, catch_up, events_));
}

void EventSources::start_frames(FrameReceiver rx) {
  auto wake = wakes_.emplace_back(std::make_shared<Wake>(ex_, 1));
  group_.spawn(broadcast_source<EncodedFramePtr>(
      std::move(rx), wake, events_, [](FrameBroadcast::Received r) { return Event(FrameIn{std::move(r)}); }));
}

void EventSources::start_audio(Broadcast<RawSoundPacket>::Receiver rx) {
  auto wake = wakes_.emplace_back(std::make_shared<Wake>(ex_, 1));
  group_.spawn(broadcast_source<RawSoundPacket>(
      std::move(rx), wake, events_,
      [](Broadcast<RawSoundPacket>::Received r) { return Event(AudioIn{std::move(r)}); }));
}

void EventSources::start_cursor(CursorWatch& cursor) {
  auto wake = wakes_.emplace_back(std::make_shared<Wake>(ex_, 1));
  group_.spawn(cursor_source(cursor, wake, events_));
}

void EventSources::start_session(const wt::Session& session) {
  group_.spawn(datagram_source(session, events_));
  group_.spawn(bidi_source(session, events_));
  group_.spawn(uni_source(session, events_));
}

void EventSources::stop() {
  for (auto& t : timers_) t.cancel();
  for (auto& w : wakes_) w->close();
  events_.close();
}

}  // namespace quelt::session

// The running session: a fair wait over its sources (passkey answer, host
// messages, datagrams, commands, the 10 ms and 1 s tickers), then the video
// pipeline moved along after every event.
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <random>

#include "base/log.h"
#include "json/traits.h"
#include "viewer/net_session.h"

namespace quelt::viewer::net {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kFastTick = std::chrono::milliseconds(10);
constexpr auto kSlowTick = std::chrono::seconds(1);

double ms_since(Instant start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

template <class T>
T le(const Bytes& d, size_t at) {
  T v;
  std::memcpy(&v, d.data() + at, sizeof v);  // the wire and this machine are both little-endian
  return v;
}

void handle_datagram(Attempt& a, Bytes d) {
  if (d.empty()) return;
  const auto now = Clock::now();
  switch (datagram_kind(d)) {
    case DatagramKind::kVideoFragment: {
      if (d.size() < kFragmentHeaderSize) return;
      auto header = proto_fragment_header_read(d);
      if (!header || header->stream >= kSlots) return;
      a.shared->stats.update([&](ViewerStats& s) { s.interval_bytes += d.size(); });
      a.media[header->stream].assembler.push_fragment(*header, d, now);
      return;
    }
    case DatagramKind::kPong: {
      if (d.size() < 24) return;
      viewer_rtt_estimate(a.rtt, le<double>(d, 8), ms_since(a.start), le<uint64_t>(d, 16));
      const double rtt = a.rtt.smoothed_rtt_ms;
      a.shared->stats.update([&](ViewerStats& s) { s.rtt_ms = rtt; });
      return;
    }
    case DatagramKind::kPcmAudio:
    case DatagramKind::kOpusAudio: {
      if (d.size() < 16 || a.sound_failed || !a.shared->sound_wanted.load()) return;
      if (!a.player) {
        auto made = sound_player_create(a.shared);
        if (!made) {
          spdlog::warn("viewer: no sound: {}", made.message());
          a.sound_failed = true;
          return;
        }
        a.player = std::move(*made);
      }
      a.shared->stats.update([](ViewerStats& s) { ++s.audio_packets; });
      ByteView payload(d.data() + 16, d.size() - 16);
      if (datagram_kind(d) == DatagramKind::kOpusAudio) {
        a.player->play_opus(payload);
      } else {
        a.player->play_pcm(payload.first(payload.size() & ~size_t{1}), d[1]);
      }
      return;
    }
    case DatagramKind::kPointer: {
      auto read = proto_pointer_read(d);
      if (!read) return;
      RemotePointer p;
      p.stream = read->display;
      p.flags = read->flags;
      p.x = read->x;
      p.y = read->y;
      p.serial = read->shape_serial;
      a.shared->host.set_pointer(p);
      return;
    }
    case DatagramKind::kRetransmit: {  // the host's "frame unavailable"
      if (d.size() < 8 || d[1] >= kSlots) return;
      a.media[d[1]].assembler.frame_unavailable(le<uint32_t>(d, 4), now);
      return;
    }
    default: return;
  }
}

// Sends what the reassemblers want sent and decodes what they completed.
void pump_video(Attempt& a) {
  auto send = [&](const Bytes& d) {
    if (!d.empty()) (void)a.link.session.send_datagram(d);
  };
  for (uint8_t display = 0; display < kSlots; ++display) {
    auto& m = a.media[display];
    for (const auto& e : m.assembler.take_events()) send(assembler_event_datagram(e, display));
    for (DeliveredFrame& frame : m.assembler.take_delivered()) {
      if (!frame.keeps_patches) a.shared->frames.drop_patches_before(display, frame.timestamp);
      auto outcome = m.decoder.decode(frame);
      if (outcome.decoded) {
        if (outcome.picture) {
          a.shared->stats.count_picture(frame.keyframe);
          a.shared->frames.set(display, outcome.picture);
          send(assembler_event_datagram(Ack{frame.frame}, display));
        }
        if (a.rtt.has_base) {
          auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - a.start).count();
          if (auto ms = latency_sample_ms(since, static_cast<int64_t>(a.rtt.clock_offset_us), frame.timestamp)) {
            a.shared->stats.add_delay(*ms);
          }
        }
      } else {
        m.decoder.drop_if_broken();
        m.assembler.request_keyframe(Clock::now());
        send(assembler_event_datagram(Ack{frame.frame}, display));
      }
    }
    for (const auto& e : m.assembler.take_events()) send(assembler_event_datagram(e, display));
  }
}

// What the engine keeps of a message on its way to the host: the viewport
// for the next welcome, the video wish, the sound player dropped when sound
// is turned off.
void remember_sent(Attempt& a, const messages::ClientMsg& msg) {
  if (auto* viewport = std::get_if<messages::client::Viewport>(&msg)) a.carried.viewport = *viewport;
  if (auto* video = std::get_if<messages::client::Video>(&msg)) a.shared->video_wanted.store(video->on);
  if (auto* audio = std::get_if<messages::client::Audio>(&msg); audio && !audio->on) a.player.reset();
}

wt::Task<void> handle_command(Attempt& a, ViewerCommand c) {
  auto ex = co_await asio::this_coro::executor;
  if (auto* in = std::get_if<command::Input>(&c)) {
    if (!viewer_input_allowed(a.shared->host.welcome())) co_return;
    InputRecord rec = proto_input_encode(in->event);
    if (auto w = co_await viewer_stream_write(a.input, rec); !w) {
      a.end = failed("the input stream broke", {w.message()});
    }
  } else if (auto* j = std::get_if<command::Json>(&c)) {
    // The user interface's own message goes as it is; what the engine keeps
    // of it is read with the declared reader.
    const std::string text = j->value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (auto msg = messages::client_msg_from_json(text)) remember_sent(a, *msg);
    if (auto w = co_await viewer_send_control_text(a.control, text); !w) {
      a.end = failed("the control stream broke", {w.message()});
    }
  } else if (auto* m = std::get_if<command::Message>(&c)) {
    remember_sent(a, m->msg);
    if (auto w = co_await viewer_send_control(a.control, m->msg); !w) {
      a.end = failed("the control stream broke", {w.message()});
    }
  } else if (auto* u = std::get_if<command::Upload>(&c)) {
    asio::co_spawn(ex, viewer_upload(a.link.session, a.shared, std::move(u->path), std::move(u->folder)),
                   asio::detached);
  } else if (auto* b = std::get_if<command::Blob>(&c)) {
    asio::co_spawn(ex, viewer_send_blob_stream(a.link.session, std::move(*b)), asio::detached);
  } else if (auto* mic = std::get_if<command::Mic>(&c)) {
    a.mic.reset();
    if (mic->on) {
      auto session = a.link.session;
      auto started = microphone_start([session](Bytes d) mutable { (void)session.send_datagram(d); });
      if (started) {
        a.mic = std::move(*started);
      } else {
        nlohmann::ordered_json e = nlohmann::ordered_json::object();
        e["t"] = "_error";
        e["msg"] = "Couldn't use the microphone: " + started.message();
        a.shared->events.push(std::move(e));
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
  (void)a.link.session.send_datagram(ping_datagram(ms_since(a.start)));
  uint64_t dropped = 0;
  for (const auto& m : a.media) dropped += m.assembler.dropped();
  a.shared->stats.update([&](ViewerStats& s) { s.dropped_total = dropped; });
  a.shared->stats.tick();
}

}  // namespace

wt::Task<SessionEnd> viewer_run_loop(Attempt& a) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto inbox = a.inbox;
  a.commands->set_wake([inbox] { inbox->wake.notify(); });
  Instant next_fast = Clock::now(), next_slow = Clock::now();
  std::minstd_rand rng(std::random_device{}());

  while (!a.end) {
    // Each source answers whether it had something and handled it.
    std::optional<messages::ClientMsg> passkey_reply;
    auto passkey = [&]() -> bool {
      std::optional<Result<messages::Response>> answer;
      {
        std::lock_guard lock(inbox->mu);
        answer.swap(inbox->passkey_answer);
      }
      if (!answer) return false;
      messages::Response reply;
      if (*answer) {
        viewer_debug_log("passkey: answered " + json::value_to_json((*answer)->mode));
        reply = std::move(**answer);
      } else {
        reply.mode = "error";  // the person declined, or this computer can't answer
      }
      passkey_reply = std::move(reply);
      return true;
    };
    std::optional<HostMessage> host_msg;
    auto control = [&]() -> bool {
      std::lock_guard lock(inbox->mu);
      if (!inbox->control.empty()) {
        host_msg = std::move(inbox->control.front());
        inbox->control.pop_front();
        return true;
      }
      if (inbox->control_closed) {
        a.end = EndEnded{"control stream ended"};
        return true;
      }
      return false;
    };
    auto datagram = [&]() -> bool {
      Bytes d;
      {
        std::lock_guard lock(inbox->mu);
        if (inbox->datagrams.empty()) {
          if (!inbox->datagram_error) return false;
          a.end = EndEnded{*inbox->datagram_error};
          return true;
        }
        d = std::move(inbox->datagrams.front());
        inbox->datagrams.pop_front();
      }
      inbox->space.notify();
      handle_datagram(a, std::move(d));
      return true;
    };
    std::optional<ViewerCommand> cmd;
    auto commands = [&]() -> bool {
      if (a.commands->closed()) {
        a.link.session.close(0, "closed");
        a.end = EndEnded{"viewer closed"};
        return true;
      }
      cmd = a.commands->take();
      return cmd.has_value();
    };
    auto fast = [&]() -> bool {
      const auto now = Clock::now();
      if (now < next_fast) return false;
      next_fast = std::max(next_fast + kFastTick, now);
      tick_fast(a);
      return true;
    };
    auto slow = [&]() -> bool {
      const auto now = Clock::now();
      if (now < next_slow) return false;
      next_slow = std::max(next_slow + kSlowTick, now);
      tick_slow(a);
      return true;
    };
    const std::array<std::function<bool()>, 6> sources = {passkey, control, datagram, commands, fast, slow};
    const size_t first = rng() % sources.size();
    bool handled = false;
    for (size_t i = 0; i < sources.size() && !handled; ++i) handled = sources[(first + i) % sources.size()]();
    if (passkey_reply) {
      if (auto w = co_await viewer_send_control(a.control, *passkey_reply); !w) {
        a.end = failed("the control stream broke", {w.message()});
      }
    }
    if (host_msg) co_await handle_host_message(a, std::move(*host_msg));
    if (cmd) co_await handle_command(a, std::move(*cmd));
    if (handled) {
      if (!a.end) pump_video(a);
      continue;
    }
    timer.expires_at(std::min(next_fast, next_slow));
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
  if (!a.link.session.is_closed()) a.link.session.close(0, "");
  co_return std::move(*a.end);
}

wt::Task<SessionEnd> viewer_net_loop(Target target, std::shared_ptr<ViewerShared> shared,
                                     std::shared_ptr<CommandQueue> commands, CarriedOver& carried) {
  Attempt a(carried);
  a.target = std::move(target);
  a.shared = std::move(shared);
  a.commands = std::move(commands);
  auto end = co_await viewer_connect(a);
  if (end) {
    if (a.link.session && !a.link.session.is_closed()) a.link.session.close(0, "");
    co_return std::move(*end);
  }
  co_return co_await viewer_run_loop(a);
}

}  // namespace quelt::viewer::net

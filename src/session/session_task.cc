#include "session/session_task.h"

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "base/clock.h"
#include "base/log.h"
#include "base/task_group.h"
#include "base/text.h"
#include "messages/close_reasons.h"
#include "proto/framing.h"
#include "session/control_task.h"
#include "session/event_sources.h"
#include "session/host_viewers.h"
#include "session/media.h"
#include "session/media_cursor.h"
#include "session/media_sound.h"
#include "session/session_log.h"
#include "session/shared.h"
#include "session/standins.h"
#include "state/once_values.h"
#include "state/signin_failures.h"
#include "testmode/input.h"
#include "testmode/switch.h"
#include "video/video_services.h"

namespace quelt::session {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<size_t> g_running{0};

std::string ip_of(const std::string& peer) {
  if (!peer.empty() && peer.front() == '[') {
    auto close = peer.find(']');
    return close == std::string::npos ? peer : peer.substr(1, close - 1);
  }
  auto colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

long secs(std::chrono::milliseconds d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// The pong: its kind, seven zero bytes, the ping's bytes 8 to 15, our clock.
std::array<uint8_t, 24> pong_for(std::span<const uint8_t> ping) {
  std::array<uint8_t, 24> pong{};
  pong[0] = kind_byte(DatagramKind::kPong);
  std::copy(ping.begin() + 8, ping.begin() + 16, pong.begin() + 8);
  uint64_t now = process_uptime_us();
  for (int i = 0; i < 8; ++i) pong[16 + i] = static_cast<uint8_t>(now >> (8 * i));
  return pong;
}

// The session task's own state, touched by one event at a time.
class SessionLoop {
 public:
  SessionLoop(std::shared_ptr<SessionShared> shared, std::unique_ptr<SessionMedia> media, TaskGroup& group,
              std::optional<ToViewerReceiver> to_viewer)
      : shared_(std::move(shared)),
        media_(std::move(media)),
        group_(group),
        to_viewer_(std::move(to_viewer)),
        timings_(shared_->services->timings),
        started_(Clock::now()),
        last_heard_(started_) {}

  // Handles one event; an answer ends the session with it.
  std::optional<Result<void>> handle(Event& ev) {
    return std::visit([this](auto& e) { return on(e); }, ev);
  }
  SessionMedia& media() { return *media_; }
  void end() {
    media_->end();
    to_viewer_.reset();
  }

 private:
  using End = std::optional<Result<void>>;

  End on(Tick& t) {
    switch (t.source) {
      case kSourceRtt:
        if (media_->wants_rtt_tick()) return check(media_->rtt_tick());
        return std::nullopt;
      case kSourcePacing:
        if (shared_->admitted.load() && shared_->acks.load()) return check(media_->pacing_tick());
        return std::nullopt;
      default: return watchdog();
    }
  }

  End watchdog() {
    const auto now = Clock::now();
    if (now - last_heard_ > timings_.quiet_limit) {
      return Result<void>(make_error("viewer went quiet for " + std::to_string(secs(timings_.quiet_limit)) + "s"));
    }
    if (shared_->admitted.load()) return std::nullopt;
    if (!shared_->control_arrived.load() && now - started_ > timings_.control_limit) {
      return Result<void>(make_error("no control stream in " + std::to_string(secs(timings_.control_limit)) + "s"));
    }
    if (now - started_ > timings_.signin_limit) {
      return Result<void>(make_error("not signed in after " + std::to_string(secs(timings_.signin_limit)) + "s"));
    }
    return std::nullopt;
  }

  End on(FrameIn& f) {
    using S = FrameBroadcast::Status;
    if (f.r.status == S::kClosed) return Result<void>();
    if (f.r.status == S::kLagged) {
      media_->on_frames_missed(f.r.missed);
      return std::nullopt;
    }
    if (f.r.value) return check(media_->on_frame(*f.r.value));
    return std::nullopt;
  }

  End on(AudioIn& a) {
    using S = Broadcast<RawSoundPacket>::Status;
    if (a.r.status == S::kClosed) return Result<void>();
    // Missed packets stay missed: sound that late is of no use.
    if (!a.r.value) return std::nullopt;
    auto sent = sound_forward(*shared_, *a.r.value);
    if (!sent) return Result<void>(sent.error());
    if (*sent != 0) media_->sent_bytes(*sent);
    return std::nullopt;
  }

  End on(CursorIn&) {
    auto sent = cursor_forward(*shared_);
    if (!sent) return Result<void>(sent.error());
    if (*sent != 0) media_->sent_bytes(*sent);
    return std::nullopt;
  }

  End on(DatagramIn& d) {
    if (!d.d) return Result<void>(d.d.error());
    if (test_mode_enabled() && testmode_deaf().load()) return std::nullopt;
    last_heard_ = Clock::now();
    const auto& bytes = *d.d;
    if (bytes.empty()) return std::nullopt;
    switch (datagram_kind(bytes)) {
      case DatagramKind::kPing: {
        if (bytes.size() < 16) return std::nullopt;
        auto pong = pong_for(bytes);
        if (auto sent = shared_->conn.send_datagram(pong); !sent) {
          if (wt::datagram_queue_full(sent.error())) return std::nullopt;  // the viewer pings again
          return Result<void>(sent.error());
        }
        media_->sent_bytes(pong.size());
        return std::nullopt;
      }
      case DatagramKind::kKeyframeRequest:
      case DatagramKind::kFrameAck:
      case DatagramKind::kRetransmit:
        // Acknowledgements, keyframe and resend requests count only once the viewer is in.
        if (!shared_->admitted.load()) return std::nullopt;
        return check(media_->on_datagram(bytes));
      case DatagramKind::kMicPcm: mic_datagram_in(*shared_, bytes); return std::nullopt;
      default: return std::nullopt;  // kinds the host sends, and unused ones
    }
  }

  End on(BidiIn& b) {
    if (!b.s) return Result<void>(b.s.error());
    if (!to_viewer_) {
      // Only the first bidirectional stream is the control stream.
      b.s->send.reset(0);
      b.s->recv.stop(0);
      return std::nullopt;
    }
    shared_->control_arrived.store(true);
    group_.spawn(control_stream_task(std::move(*b.s), shared_, std::move(*to_viewer_)));
    to_viewer_.reset();
    return std::nullopt;
  }

  End on(UniIn& u) {
    if (!u.s) return Result<void>(u.s.error());
    if (!shared_->admitted.load() && ++early_streams_ > kStreamsBeforeAdmission) {
      u.s->stop(0);
      return std::nullopt;
    }
    group_.spawn(upload_stream_task(std::move(*u.s), shared_));
    return std::nullopt;
  }

  static End check(Result<void> r) {
    if (!r) return Result<void>(r.error());
    return std::nullopt;
  }

  std::shared_ptr<SessionShared> shared_;
  std::unique_ptr<SessionMedia> media_;
  TaskGroup& group_;
  std::optional<ToViewerReceiver> to_viewer_;
  const SessionTimings timings_;
  const Clock::time_point started_;
  Clock::time_point last_heard_;
  size_t early_streams_ = 0;
};

}  // namespace

std::string signin_failure_page(std::string_view authority, const std::optional<std::string_view>& origin,
                                const SessionServices& services) {
  if (!origin || (services.own_page_origin && services.own_page_origin(authority, *origin))) return {};
  return text::ascii_lower(text::trim(*origin));
}

wt::Task<Result<void>> web_session_task(wt::IncomingSession incoming, std::shared_ptr<const SessionServices> services) {
  const wt::ConnectRequest request = incoming.request();
  std::optional<std::string_view> origin;
  if (!request.origin.empty()) origin = request.origin;
  if (services->origin_check) {
    if (auto refused = services->origin_check(request.authority, origin)) {
      log_warn_limited(kLogRefused, fmt::format("{}: refused a session: {}", request.peer, log_escape(*refused)));
      co_await incoming.reject(403);
      co_return Result<void>();
    }
  }
  auto bridge = rtc_path_query_parse(request.path, bridge_key());
  auto accepted = co_await incoming.accept();
  if (!accepted) {
    session_end_line(false, "session ended: " + log_escape(accepted.message()));
    co_return accepted.error();
  }
  wt::Session session = std::move(*accepted);
  // A host on its way out takes nobody in: the viewer hears why and tries later.
  if (services->viewers->list.refusing_new()) {
    session.close(0, messages::kCloseHostStopped);
    co_return Result<void>();
  }
  const std::string remote = session.peer();
  // Anyone can open sessions at will: their first and last lines are
  // limited, except the last lines of a viewer that was let in.
  if (bridge) {
    log_info_limited(kLogStart, fmt::format("client connected: {} (remote, over WebRTC{})", bridge->client_ip,
                                            bridge->video_rtp ? ", video as RTP" : ""));
  } else {
    log_info_limited(kLogStart, "client connected: " + remote);
  }

  auto ex = co_await asio::this_coro::executor;
  auto shared = std::make_shared<SessionShared>();
  shared->session_id = session_id_next();
  shared->conn = session;
  shared->services = services;
  shared->bridge = bridge;
  shared->remote_addr = remote;
  shared->client_ip = bridge ? bridge->client_ip : ip_of(remote);
  shared->failure_page = signin_failure_page(request.authority, origin, *services);
  auto [to_viewer_tx, to_viewer_rx] = to_viewer_channel(ex);
  shared->to_viewer = to_viewer_tx;

  auto media = services->media ? services->media(shared) : media_none(shared);
  const bool ticks = media->uses_ticks();
  Events events(ex, 64);
  TaskGroup group(ex);
  shared->tasks = &group;
  SessionLoop loop(shared, std::move(media), group, std::optional<ToViewerReceiver>(std::move(to_viewer_rx)));
  EventSources sources(ex, events, group);
  sources.start_timer(kSourceWatchdog, services->timings.watchdog_period, true);
  if (ticks) {
    sources.start_timer(kSourceRtt, std::chrono::milliseconds(8), false);
    sources.start_timer(kSourcePacing, std::chrono::milliseconds(100), false);
  }
  if (services->frames) sources.start_frames(services->frames.subscribe());
  if (services->audio) sources.start_audio(services->audio.subscribe());
  sources.start_cursor(services->video_services->cursor);
  sources.start_session(session);

  Result<void> outcome;
  for (;;) {
    // No structured binding here: g++ 12 destroys it twice in a coroutine.
    auto got = co_await events.async_receive(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(got)) break;
    if (auto end = loop.handle(std::get<1>(got))) {
      outcome = std::move(*end);
      break;
    }
  }

  session.close(0, "session ended");
  const bool let_in = shared->admitted.load();
  session_end_line(let_in, "client disconnected: " + remote);
  sources.stop();
  loop.end();
  group.end();
  co_await group.join();
  shared->tasks = nullptr;
  if (!outcome) session_end_line(let_in, "session ended: " + log_escape(outcome.message()));
  co_return outcome;
}

void web_session_spawn(asio::io_context& io, wt::IncomingSession incoming,
                       std::shared_ptr<const SessionServices> services) {
  g_running.fetch_add(1);
  asio::co_spawn(
      asio::make_strand(io),
      [incoming = std::move(incoming), services = std::move(services)]() mutable -> asio::awaitable<void> {
        (void)co_await web_session_task(std::move(incoming), std::move(services));
      },
      [](std::exception_ptr e) {
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            spdlog::warn("session task failed: {}", x.what());
          } catch (...) {
            spdlog::warn("session task failed");
          }
        }
        g_running.fetch_sub(1);
      });
}

size_t web_sessions_running() { return g_running.load(); }

}  // namespace quelt::session

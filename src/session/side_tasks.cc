#include "session/side_tasks.h"

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <random>

#include "access/passes.h"
#include "base/log.h"
#include "base/log_limit.h"
#include "capture/video_state.h"
#include "json/declare.h"
#include "messages/stream_header.h"
#include "session/blocking.h"
#include "session/chats_session.h"
#include "session/control.h"
#include "session/mic_presence.h"
#include "session/standins.h"
#include "testmode/switch.h"

namespace quelt::session {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<void> recheck_loop(wt::Session conn, std::string addr, std::function<bool()> check,
                                   std::chrono::milliseconds period) {
  // The connection's end is noticed within a slice, so a gone session's task
  // does not linger for a whole period.
  constexpr auto kSlice = std::chrono::milliseconds(500);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < deadline) {
      if (conn.is_closed()) co_return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      co_await sleep_for(std::min(left, std::chrono::milliseconds(kSlice)));
    }
    if (conn.is_closed()) co_return;
    if (check()) continue;
    spdlog::info("{}: guest access ended", addr);
    conn.close(1, "access ended");
    co_return;
  }
}

asio::awaitable<void> grant_recheck_task(wt::Session conn, std::string addr, std::filesystem::path store,
                                         std::string token, std::chrono::milliseconds period) {
  auto check = [store = std::move(store), token = std::move(token)] {
    return access_find_pass_for_session(store, token).has_value();
  };
  co_await recheck_loop(std::move(conn), std::move(addr), std::move(check), period);
}

asio::awaitable<void> acl_recheck_task(wt::Session conn, std::string addr, std::string login, Scope scope,
                                       std::function<std::optional<Scope>(const std::string&)> rules,
                                       std::chrono::milliseconds period) {
  // Any change of the scope, narrower or wider, ends the session.
  auto check = [login = std::move(login), scope = std::move(scope), rules = std::move(rules)] {
    auto now = rules(login);
    return now && *now == scope;
  };
  co_await recheck_loop(std::move(conn), std::move(addr), std::move(check), period);
}

bool pump_passes(const messages::ServerMsg& msg, bool clipboard, bool cursor_on, bool owner) {
  if (std::holds_alternative<messages::server::Clipboard>(msg)) return clipboard;
  if (std::holds_alternative<messages::server::AgentAction>(msg)) return owner;
  if (std::holds_alternative<messages::server::Cursor>(msg)) return cursor_on;
  return true;
}

asio::awaitable<void> to_viewer_pump(wt::SendStream send, ToViewerReceiver to_viewer, std::optional<HostMessages> host,
                                     bool clipboard, std::shared_ptr<SessionShared> shared, bool owner) {
  using Wake = asio::experimental::concurrent_channel<void(error_code)>;
  auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
  to_viewer.set_notify([wake] { wake->try_send(error_code{}); });
  if (host) host->set_notify([wake] { wake->try_send(error_code{}); });
  std::minstd_rand coin(std::random_device{}());
  using S = Broadcast<messages::ServerMsg>::Status;
  for (;;) {
    std::optional<messages::ServerMsg> msg;
    bool host_ended = false;
    bool lagged = false;
    auto from_host = [&] {
      if (!host) return;
      auto r = host->try_recv();
      if (r.status == S::kClosed) host_ended = true;
      if (r.status == S::kValue) msg = std::move(r.value);
      // A lag notice: the missed messages are lost; what is still kept follows.
      if (r.status == S::kLagged) lagged = true;
    };
    auto from_session = [&] { msg = to_viewer.try_recv(); };
    if (coin() & 1) {
      from_host();
      if (!msg && !host_ended) from_session();
    } else {
      from_session();
      if (!msg) from_host();
    }
    if (host_ended) co_return;
    if (!msg && lagged) continue;
    if (!msg) {
      if (to_viewer.finished()) co_return;
      auto woke = co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(woke)) co_return;
      continue;
    }
    if (!pump_passes(*msg, clipboard, shared->cursor_on.load(), owner)) continue;
    // A message that can never be sent is left out; the ones after it still go.
    auto frame = control_frame(*msg);
    if (!frame) {
      log_warn_limited("viewer message left out",
                       shared->remote_addr + ": a message for the viewer was left out: " + log_escape(frame.message()));
      continue;
    }
    auto sent = co_await control_write_frame(send, *frame);
    if (!sent) {
      // Nothing more would reach the viewer: the session ends, and the
      // viewer reconnects instead of staying on a mute session.
      spdlog::info("{}: control stream broke: {}", shared->remote_addr, log_escape(sent.message()));
      shared->conn.close(0, "control stream broke");
      co_return;
    }
  }
}

void capture_hold_acquire(SessionShared& shared) {
  if (!shared.services) return;
  shared.capture_hold.acquire(std::dynamic_pointer_cast<VideoState>(shared.services->video));
}

asio::awaitable<void> video_start_fallback(std::shared_ptr<SessionShared> shared, std::chrono::milliseconds delay) {
  co_await sleep_for(delay);
  if (shared->conn.is_closed()) co_return;  // the viewer is gone already
  uint8_t expected = 0;
  if (!shared->video_state.compare_exchange_strong(expected, 2)) co_return;
  capture_hold_acquire(*shared);
  if (shared->keyframe_seen.load() == 0 && shared->services->video)
    shared->services->video->request_keyframe(std::nullopt);
}

asio::awaitable<void> now_playing_delayed_send(json::Any snapshot, ToViewerSender to_viewer,
                                               std::chrono::milliseconds delay) {
  co_await sleep_for(delay);
  to_viewer.send(messages::server::NowPlaying{std::move(snapshot)});
}

MicSetup mic_setup_default() {
  MicSetup s;
  s.install = [] { return standin::mic_install(); };
  s.device_present = [] {
    const bool present = test_mode_enabled() || standin::mic_find_virtual_cable().ok();
    if (present) mic_presence().set(true);  // later welcomes offer it at once
    return present;
  };
  return s;
}

asio::awaitable<void> session_mic_setup(ToViewerSender to_viewer, MicSetup setup) {
  auto installed = co_await run_blocking(setup.install);
  if (!installed) co_return;  // the work ended abnormally: no word
  if (installed->ok()) {
    to_viewer.send(messages::server::Notice{installed->value()});
  } else {
    to_viewer.send(messages::server::Error{"Couldn't set up the microphone: " + installed->message()});
  }
  for (uint32_t checks = 0; checks < setup.limit;) {
    ++checks;
    auto present = co_await run_blocking(setup.device_present);
    if (present.value_or(false)) {
      to_viewer.send(messages::server::MicReady{});
      co_return;
    }
    if (to_viewer.is_closed()) co_return;  // the session has ended
    co_await sleep_for(setup.interval);
  }
}

asio::awaitable<void> session_chat_task(std::shared_ptr<chats::ChatRegistry> registry, messages::ClientChat request,
                                        ToViewerSender to_viewer) {
  auto r = co_await chats::chat_session_run(*registry, std::move(request), session_chat_outbox(to_viewer));
  if (!r) to_viewer.send(messages::server::Error{r.message()});
}

std::string clipboard_image_head(uint64_t size, std::optional<uint32_t> id) {
  messages::Header h;
  h.mime = "image/png";
  h.size = size;
  h.id = id;
  const auto head = messages::stream_head(messages::StreamKind::kClipboard, json::to_json(h));
  return std::string(head.begin(), head.end());
}

asio::awaitable<void> clipboard_image_send(wt::Session conn, ClipboardPngReader read, std::optional<uint32_t> id,
                                           ToViewerSender to_viewer) {
  auto got = co_await run_blocking(read);
  if (!got || !got->ok() || !got->value()) {
    to_viewer.send(messages::server::Error{"There's no image on the clipboard any more."});
    co_return;
  }
  const std::string png = std::move(*got->value());
  if (png.size() > kClipboardImageMax) {
    to_viewer.send(messages::server::Error{"The image on the clipboard is too big to send (over 8 MB)."});
    co_return;
  }
  const std::string head = clipboard_image_head(png.size(), id);
  auto fail = [&](const Error& e) { to_viewer.send(messages::server::Error{e.message}); };
  auto stream = co_await conn.open_uni();
  if (!stream) {
    fail(stream.error());
    co_return;
  }
  const auto* hb = reinterpret_cast<const uint8_t*>(head.data());
  const std::span<const uint8_t> head_bytes(hb, head.size());
  auto wrote = co_await stream->write(head_bytes);
  if (!wrote) {
    fail(wrote.error());
    co_return;
  }
  const auto* pb = reinterpret_cast<const uint8_t*>(png.data());
  const std::span<const uint8_t> png_bytes(pb, png.size());
  wrote = co_await stream->write(png_bytes);
  if (!wrote) {
    fail(wrote.error());
    co_return;
  }
  auto finished = co_await stream->finish();
  if (!finished) fail(finished.error());
}

}  // namespace quelt::session

// The host's control messages: admission replies, the welcome and layout,
// codec and bitrate notices, read with the declared reader of the host's
// messages. Every message that doesn't end the attempt is also queued for the
// user interface, read or not.
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "json/traits.h"
#include "viewer/computers.h"
#include "viewer/identity.h"
#include "viewer/net_session.h"
#include "viewer/prefs.h"

namespace quelt::viewer::net {

namespace server = messages::server;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

void apply_displays(Attempt& a, const std::vector<messages::DisplayEntry>& streams,
                    std::optional<std::vector<messages::DisplayEntry>> displays, const std::string* codec) {
  std::vector<RemoteDisplay> remote;
  for (const auto& entry : streams) remote.push_back(remote_display_of(entry));
  a.shared->host.set_displays(remote, std::move(displays));
  if (!remote.empty()) {
    const auto first = remote.front();
    a.shared->stats.update([&](ViewerStats& s) {
      s.width = first.width;
      s.height = first.height;
    });
  }
  if (codec) a.shared->stats.update([&](ViewerStats& s) { s.codec = *codec; });
  a.shared->link_state.set(LinkLive{});
  a.carried.went_live = true;
}

wt::Task<void> welcome(Attempt& a, const server::Welcome& w) {
  auto identity = std::exchange(a.identity, std::nullopt);
  const bool recorded = identity && a.target.known_ip && !a.target.own_host;
  // A token is kept only with the proof of whom it was given to.
  if (a.target.token && !a.target.own_host && (recorded || a.identity_proven))
    viewer_prefs_set_token(a.target.address, *a.target.token);
  if (recorded) {
    Computer c;
    c.id = identity->id;
    c.name = identity->name;
    c.os = identity->os;
    c.key = identity->key;
    c.url = a.target.address;
    c.names = computer_host_names(a.target.host_name, identity->host);
    c.last = unix_time_s();
    remember_computer(std::move(c), a.target.known_ip);
  }
  const auto now = Clock::now();
  for (auto& m : a.media) {
    m.assembler.reset(now);
    m.assembler.set_nack(w.features.nack);
  }
  a.shared->host.set_welcome(w);
  for (const messages::ClientMsg& out :
       after_welcome_messages(w, a.carried.viewport, a.shared->video_wanted.load(), a.shared->sound_wanted.load(),
                              local_refresh_hz(a.shared->ports))) {
    if (auto sent = co_await viewer_send_control(a.control, out); !sent) {
      a.end = failed("the control stream broke", {sent.message()});
      co_return;
    }
  }
  apply_displays(a, w.streams, w.displays, &w.codec);
  // The first keyframes are on their way: have their decoders ready.
  if (a.shared->video_wanted.load() && w.codec == "h264") {
    for (size_t i = 0; i < w.streams.size() && i < a.media.size(); ++i) {
      a.media[i].decoder.prepare(static_cast<uint32_t>(w.streams[i].width), static_cast<uint32_t>(w.streams[i].height));
    }
  }
  if (w.codec == "h264" && !w.streams.empty()) {
    remember_stream_size(a.target.address, StreamSize{static_cast<uint32_t>(w.streams[0].width),
                                                      static_cast<uint32_t>(w.streams[0].height)});
  }
}

// The host closes a refused session after a short pause.
constexpr std::chrono::milliseconds kRefusalCloseWait{2000};

void passkey_asked(Attempt& a, const messages::Challenge& c) {
  a.shared->link_state.set(
      LinkConnecting{"Confirm it's you in the authentication prompt to use this link's passkey\u2026"});
  viewer_debug_log("passkey " + json::value_to_json(c.mode) + ": asking");
  // The person may take a while: the answer comes from a thread of its
  // own. A newer request withdraws the older question, whose answer is
  // then no longer sent.
  a.passkey = std::make_unique<PasskeyQuestion>();
  uint64_t serial = 0;
  {
    std::lock_guard lock(a.inbox->mu);
    serial = ++a.inbox->passkey_asked;
    a.inbox->passkey_answer.reset();
  }
  // Detached: the authentication prompt can't be interrupted; a withdrawn
  // question's answer finds its inbox gone or its serial past.
  std::thread([inbox = a.inbox, serial, dropped = a.passkey->dropped, origin = a.rp_origin.value_or(""),
               name = a.target.name, c, shared = a.shared] {
    set_thread_name("quelt-passkey");
    auto answer = viewer_passkey_answer(shared->ports, origin, name, c, dropped);
    {
      std::lock_guard lock(inbox->mu);
      if (inbox->session_gone || inbox->passkey_asked != serial) return;
      inbox->passkey_answer = std::move(answer);
    }
    inbox->wake.notify();
  }).detach();
}

}  // namespace

wt::Task<std::optional<std::string>> close_reason_within(wt::Session session, std::chrono::milliseconds limit) {
  if (!session) co_return std::nullopt;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto closed = session.closed();
  auto waited = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto either = std::move(closed) || std::move(waited);
  auto first = co_await std::move(either);
  if (first.index() != 0) co_return std::nullopt;
  co_return std::get<0>(first).reason;
}

wt::Task<void> handle_host_message(Attempt& a, HostMessage msg) {
  auto read = messages::server_msg_from_json(msg.text);
  if (!read) {
    // A newer host's kinds, and messages that don't read as declared, go no further.
    viewer_debug_log("host message dropped: " + read.message());
    co_return;
  }
  if (auto* waiting = std::get_if<server::Waiting>(&*read)) {
    a.shared->link_state.set(LinkConnecting{
        waiting->msg.empty() ? std::string("Waiting for someone at the computer to let you in\u2026") : waiting->msg});
  } else if (auto* challenge = std::get_if<messages::Challenge>(&*read)) {
    passkey_asked(a, *challenge);
  } else if (auto* account = std::get_if<server::AccountPasskey>(&*read)) {
    // Only an account computer, reached through its service, is confirmed there.
    if (a.target.rendezvous) {
      const std::string address = account_passkey_address(a.target.rendezvous->service, account->host, a.shared->grant);
      viewer_debug_log("passkey: " + address);
      // Asked again on a later attempt, the page already open is enough.
      if (!a.shared->account_passkey_asked.exchange(true)) a.shared->host.set_browser_open(address);
      a.shared->link_state.set(LinkConnecting{"Confirm with your passkey in your browser to open this computer\u2026"});
    }
  } else if (auto* pass = std::get_if<server::Pass>(&*read)) {
    a.carried.pass = pass->pass;
    viewer_prefs_set_pass(a.target.address, pass->pass, pass->expires);
  } else if (auto* denied = std::get_if<server::Denied>(&*read)) {
    if (a.shared->account_passkey_asked.load()) a.shared->ask_token.store(true);
    a.end = EndRefused{denied->msg.empty() ? std::string("Not let in.") : denied->msg};
    co_return;
  } else if (auto* error = std::get_if<server::Error>(&*read)) {
    if (error->msg == kTooManyAttempts) {
      // The host looked at the credentials, found them wrong, and says that
      // too many wrong ones came from here lately: a right one still gets in.
      viewer_prefs_clear_credentials(a.target.address);
      a.shared->ask_token.store(true);
      a.end = EndRefused{too_many_attempts_text(a.target.name)};
      co_return;
    }
    if (error->msg == "unauthorized") {
      // A host that stopped counting this address's attempts says so in
      // its close a moment later; it looked at no credential, so the saved
      // ones stay.
      auto waiting = close_reason_within(a.link.session, kRefusalCloseWait);
      const auto reason = co_await std::move(waiting);
      if (reason == kTooManyAttempts) {
        a.end = EndRefused{too_many_attempts_text(a.target.name)};
        co_return;
      }
      viewer_prefs_clear_credentials(a.target.address);
      a.shared->ask_token.store(true);
      a.end = EndRefused{unauthorized_text(a.target.name, a.creds.token.has_value(), a.target.rendezvous.has_value())};
      co_return;
    }
    if (error->msg.starts_with(messages::server::kUploadRefused)) {
      a.shared->upload_refused(error->msg.substr(messages::server::kUploadRefused.size()));
    }
    spdlog::warn("viewer: host error: {}", log_escape(json::value_to_json(error->msg)));
  } else if (std::holds_alternative<server::FileSaved>(*read)) {
    a.shared->files_saved.fetch_add(1);
  } else if (auto* w = std::get_if<server::Welcome>(&*read)) {
    co_await welcome(a, *w);
    if (a.end) co_return;
  } else if (auto* layout = std::get_if<server::Layout>(&*read)) {
    apply_displays(a, layout->streams, layout->displays, nullptr);
  } else if (auto* codec = std::get_if<server::Codec>(&*read)) {
    a.shared->stats.update([&](ViewerStats& s) { s.codec = codec->codec; });
  } else if (auto* bitrate = std::get_if<server::Bitrate>(&*read)) {
    const double mbps = static_cast<double>(bitrate->bps) / 1'000'000;
    a.shared->stats.update([&](ViewerStats& s) { s.host_mbps = mbps; });
  }
  a.shared->events.push(std::move(*read));
}

}  // namespace quelt::viewer::net

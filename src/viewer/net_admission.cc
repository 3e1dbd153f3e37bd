// The host's control messages: admission replies, the welcome and layout,
// codec and bitrate notices. Every message that doesn't end the attempt is
// also queued for the user interface.
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/log.h"
#include "viewer/computers.h"
#include "viewer/identity.h"
#include "viewer/net_session.h"
#include "viewer/prefs.h"

namespace quelt::viewer::net {

using json = nlohmann::ordered_json;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

void apply_displays(Attempt& a, const json& msg) {
  auto displays = msg.find("displays");
  auto streams = msg.find("streams");
  std::optional<std::vector<json>> display_json;
  std::optional<std::vector<RemoteDisplay>> remote;
  if (displays != msg.end() && displays->is_array()) display_json = std::vector<json>(displays->begin(), displays->end());
  if (streams != msg.end() && streams->is_array()) {
    remote.emplace();
    for (const auto& entry : *streams) remote->push_back(parse_remote_display(entry));
  }
  if (display_json || remote) {
    a.shared->set_displays(remote ? *remote : a.shared->displays(),
                           display_json ? *display_json : a.shared->display_json());
  }
  if (remote && !remote->empty()) {
    const auto first = remote->front();
    a.shared->update_stats([&](ViewerStats& s) {
      s.width = first.width;
      s.height = first.height;
    });
  }
  if (auto codec = msg.find("codec"); codec != msg.end() && codec->is_string()) {
    const std::string c = codec->get<std::string>();
    a.shared->update_stats([&](ViewerStats& s) { s.codec = c; });
  }
  a.shared->set_link(LinkLive{});
}

wt::Task<void> welcome(Attempt& a, const json& msg) {
  if (a.target.token && !a.target.own_host) viewer_prefs_set_token(a.target.address, *a.target.token);
  if (auto identity = std::exchange(a.identity, std::nullopt); identity && a.target.known_ip && !a.target.own_host) {
    Computer c;
    c.id = identity->id;
    c.name = identity->name;
    c.os = identity->os;
    c.key = identity->key;
    c.url = a.target.address;
    c.names = computer_host_names(a.target.host_name, identity->host);
    c.last = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    remember_computer(std::move(c), a.target.known_ip);
  }
  const auto now = Clock::now();
  auto features = msg.find("features");
  bool nack = false;
  if (features != msg.end() && features->is_object()) {
    auto n = features->find("nack");
    nack = n != features->end() && n->is_boolean() && n->get<bool>();
  }
  for (auto& m : a.media) {
    m.assembler.reset(now);
    m.assembler.set_nack(nack);
  }
  a.shared->set_welcome(msg);
  for (const json& out : after_welcome_messages(msg, a.shared->viewport(), a.shared->video_wanted.load(),
                                                a.shared->sound_wanted.load(), local_refresh_hz())) {
    if (auto w = co_await viewer_send_control(a.control, out); !w) {
      a.end = failed("the control stream broke", {w.message()});
      co_return;
    }
  }
  apply_displays(a, msg);
}

// The host closes a refused session after a short pause.
constexpr std::chrono::milliseconds kRefusalCloseWait{2000};

// The reason the host gives when it closes the session, if it does so in time.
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

uint64_t non_negative(const json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  return 0;
}

}  // namespace

wt::Task<void> handle_host_message(Attempt& a, json msg) {
  const std::string t = msg.is_object() ? json_text_or(msg, "t", "") : std::string();
  if (t == "waiting") {
    a.shared->set_link(LinkConnecting{json_text_or(msg, "msg", "Waiting for someone at the computer to let you in\u2026")});
  } else if (t == "passkey") {
    a.shared->set_link(LinkConnecting{"Confirm with Windows Hello to use this link's passkey\u2026"});
    auto mode = msg.find("mode");
    viewer_debug_log("passkey " + (mode != msg.end() ? mode->dump() : std::string("null")) + ": asking");
    // The prompt answers at once in this build ("not available"); a newer
    // request replaces an answer not yet sent.
    a.passkey_answer = viewer_passkey_answer(a.rp_origin.value_or(""), a.target.name, msg);
  } else if (t == "accountPasskey") {
    auto host = msg.find("host");
    if (a.target.rendezvous && host != msg.end() && host->is_string()) {
      // Reached through the rendezvous service only, which this build lacks.
      a.shared->set_link(LinkConnecting{"Confirm with your passkey in your browser to open this computer\u2026"});
    }
  } else if (t == "pass") {
    if (auto pass = msg.find("pass"); pass != msg.end() && pass->is_string()) {
      a.shared->set_pass(pass->get<std::string>());
      viewer_prefs_set_pass(a.target.address, pass->get<std::string>(), non_negative(msg, "expires"));
    }
  } else if (t == "denied") {
    if (a.shared->account_passkey_asked.load()) a.shared->ask_token.store(true);
    a.end = EndRefused{json_text_or(msg, "msg", "Not let in.")};
    co_return;
  } else if (t == "error") {
    auto m = msg.find("msg");
    if (m != msg.end() && m->is_string() && m->get<std::string>() == "unauthorized") {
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
    spdlog::warn("viewer: host error: {}", log_escape(m != msg.end() ? m->dump() : std::string("null")));
  } else if (t == "welcome") {
    co_await welcome(a, msg);
    if (a.end) co_return;
  } else if (t == "layout") {
    apply_displays(a, msg);
  } else if (t == "codec") {
    const std::string codec = json_text_or(msg, "codec", "");
    a.shared->update_stats([&](ViewerStats& s) { s.codec = codec; });
  } else if (t == "bitrate") {
    auto bps = msg.find("bps");
    const double v = bps != msg.end() && bps->is_number() ? bps->get<double>() : 0.0;
    a.shared->update_stats([&](ViewerStats& s) { s.host_mbps = v / 1'000'000; });
  }
  a.shared->push_event(std::move(msg));
}

}  // namespace quelt::viewer::net

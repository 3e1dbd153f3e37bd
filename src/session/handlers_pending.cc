#include "session/handlers_pending.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

#include "access/records.h"
#include "base/blocking_pool.h"
#include "base/client_log.h"
#include "base/log.h"
#include "base/task_group.h"
#include "push/deliver.h"
#include "push/store.h"
#include "secrets/digest.h"
#include "session/files_send.h"
#include "session/media_sound.h"
#include "session/notify.h"
#include "session/server_state.h"
#include "session/side_tasks.h"
#include "session/standins.h"

namespace quelt::session {

namespace asio = boost::asio;

namespace {

void broadcast(ViewerState& st, messages::ServerMsg msg) {
  auto sender = st.shared->services->host_messages;
  if (sender) sender.send(std::move(msg));
}

const char* on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

struct NotificationLimits {
  std::mutex mu;
  std::map<std::string, BurstLimit, std::less<>> senders;
};

std::shared_ptr<NotificationLimits> notification_limits_make() { return std::make_shared<NotificationLimits>(); }

namespace {

// Notifications on this computer, per sending address: a few at once, then
// one each 10 s, however many sessions the sender opens.
bool notification_allowed(NotificationLimits& l, const std::string& sender) {
  std::lock_guard lock(l.mu);
  const auto now = BurstLimit::Clock::now();
  if (l.senders.size() > 256) {
    // Senders whose allowance is whole again are forgotten.
    for (auto it = l.senders.begin(); it != l.senders.end();) {
      it = it->second.full(now) ? l.senders.erase(it) : std::next(it);
    }
  }
  auto it = l.senders.try_emplace(sender, 3u, std::chrono::seconds(10)).first;
  return it->second.take(now);
}

}  // namespace

void on_chat(ViewerState& st, const messages::client::Chat& m) {
  auto text = messages::client::chat_line(m);
  if (!text) return;
  if (!st.chat_rate.take()) {
    // The first drop at once, then those of each interval as one line.
    if (auto d = st.chat_dropped.admit("chat", LogLimiter::Clock::now()); d.write) {
      spdlog::warn("{}: chat: too many messages; {} dropped", st.client_addr, d.left_out + 1);
    }
    return;
  }
  size_t chars = 0;
  for (unsigned char c : *text) chars += (c & 0xc0) != 0x80;
  spdlog::info("{}: chat ({} chars)", st.client_addr, chars);
  const auto& limits = st.shared->services->notification_limits;
  if (limits && notification_allowed(*limits, st.client_addr)) notify_person("Message from " + st.display_name, *text);
  messages_push(st.display_name, false, *text);
  if (const auto& push = st.shared->services->push) push::push_chat_notify(*push, st.display_name, *text);
  broadcast(st, messages::server::Chat{st.display_name, st.viewer_id, *text});
}

void on_annotate(ViewerState& st, const messages::client::Annotate& m) {
  if (!messages::client::stroke_fits(m)) return;
  broadcast(st, messages::server::Annotate{st.viewer_id, m.stroke});
}

void on_annotate_clear(ViewerState& st) { broadcast(st, messages::server::AnnotateClear{st.viewer_id}); }

void on_log(ViewerState& st, const messages::client::Log& m) {
  if (const auto& file = st.shared->services->client_log) client_log_lines(*file, m.lines);
}

namespace {

// How the viewer got in, kept with its subscription so that a later change
// of the token, a pass or the rules can forget the device.
push::PushCredential push_credential_of(ViewerState& st) {
  using Form = push::PushCredential::Form;
  return std::visit(
      [&](const auto& a) -> push::PushCredential {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, viewer_access::Token>) {
          const auto& token = st.shared->services->owner_token;
          return {Form::token, sha256_b64url(token ? token() : std::string())};
        } else if constexpr (std::is_same_v<A, viewer_access::TailnetOwner>) {
          return {Form::tailnet, ""};
        } else if constexpr (std::is_same_v<A, viewer_access::TailnetGuest>) {
          return {Form::tailnet_guest, a.login};
        } else {
          return {Form::pass, pass_id(token_sha256_hex(a.token))};
        }
      },
      st.admitted.access);
}

}  // namespace

wt::Task<void> on_push_subscribe(ViewerState& st, const messages::client::PushSubscribe& m) {
  const bool owner = st.perms.owner;
  auto work = [request = m.subscription, device = st.admitted.device, owner, credential = push_credential_of(st)] {
    return push::push_subscribe(request, device, owner, credential);
  };
  auto key = co_await run_blocking_value(std::move(work));
  if (!key) {
    send_notice(st.to_viewer, "Couldn't turn on notifications: " + key.message());
    st.to_viewer.send(messages::server::Push{std::nullopt, owner});
    co_return;
  }
  spdlog::info("{}: notifications on", st.client_addr);
  st.to_viewer.send(messages::server::Push{std::move(key).value(), owner});
}

wt::Task<void> on_push_unsubscribe(ViewerState& st, const messages::client::PushUnsubscribe& m) {
  auto work = [endpoint = m.endpoint, credential = push_credential_of(st)] {
    return push::push_unsubscribe_endpoint(endpoint, credential);
  };
  auto gone = co_await run_blocking_value(std::move(work));
  if (gone && *gone) spdlog::info("{}: notifications off", st.client_addr);
}

namespace {

asio::awaitable<void> push_mark_seen_task(std::string endpoint, push::PushCredential credential) {
  auto work = [endpoint = std::move(endpoint), credential = std::move(credential)] {
    push::push_mark_seen(endpoint, credential);
    return true;
  };
  co_await run_blocking_value(std::move(work));
}

}  // namespace

void on_push_seen(ViewerState& st, const messages::client::PushSeen& m) {
  // A short blocking write on a worker; nothing waits for it.
  asio::co_spawn(st.executor, push_mark_seen_task(m.endpoint, push_credential_of(st)), asio::detached);
}

void on_watch_text_focus(ViewerState& st, const messages::client::WatchTextFocus& m) {
  st.shared->text_focus->watching.store(m.on);
}

void on_sas(ViewerState& st) {
  send_notice(st.to_viewer,
              "Ctrl+Alt+Del isn't sent on this computer: its system has no key sequence that only it can answer.");
}

void on_mic(ViewerState& st, const messages::client::Mic& m) {
  mic_playback_set(*st.shared, st.mic, m.on);
  spdlog::info("{}: microphone {}", st.client_addr, on_off(m.on));
}

void on_mic_install(ViewerState& st) {
  st.tasks().spawn_until_end(session_mic_setup(st.to_viewer, mic_setup_default()));
}

void on_term(ViewerState& st, const messages::ClientTerm& m) {
  ToViewerSender to_viewer = st.to_viewer;
  auto done = terminal::terminal_handle(
      st.term, m, [to_viewer](messages::ServerMsg msg) mutable { return to_viewer.send(std::move(msg)); }, st.executor);
  if (!done) send_notice(st.to_viewer, done.message());
}

// Not one of the session's tasks: a request outlives its session (a chat is
// still started, a probe still fills the cache), and the session's end does
// not wait for a probe.
void on_chats(ViewerState& st, const messages::ClientChat& m) {
  auto registry = st.shared->services->chats;
  if (!registry) return;  // a host without chats
  boost::asio::co_spawn(st.executor, session_chat_task(std::move(registry), m, st.to_viewer), boost::asio::detached);
}

void on_pick_files(ViewerState& st) {
  // The task keeps the session's cells alive for as long as it runs; the
  // dialog may stay open past the session, which does not wait for it.
  st.tasks().spawn_until_end(
      [](std::shared_ptr<SessionShared> shared) -> wt::Task<void> { co_await file_picker(*shared); }(st.shared));
}

void on_files_fetch(ViewerState& st, const messages::client::FilesFetch& m) {
  st.tasks().spawn([](std::shared_ptr<SessionShared> shared, std::string path) -> wt::Task<void> {
    co_await files_serve(*shared, std::move(path));
  }(st.shared, m.path));
}

}  // namespace quelt::session

#include "support/window_ops.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/process_thread.h"
#include "base/unique_fd.h"
#include "ipc/client.h"
#include "messages/pipe.h"
#include "startup/support_watch.h"
#include "support/console.h"

namespace quelt::support {

namespace {

SharedSupportSession& of(void* session) { return *static_cast<SharedSupportSession*>(session); }

void give(QueltSupportText text, void* context, int field, const std::string& value) {
  text(context, field, value.data(), value.size());
}

// The link, then the code, or why there is none.
void give_card(const SupportSession& s, QueltSupportText text, void* context) {
  give(text, context, kQueltSupportLink, s.url);
  if (s.code) {
    give(text, context, kQueltSupportCode, *s.code);
  } else if (s.error) {
    give(text, context, kQueltSupportError, *s.error);
  }
}

void card(void* session, QueltSupportText text, void* context) {
  std::lock_guard lock(of(session).mutex);
  give_card(of(session).session, text, context);
}

void snapshot(void* session, const QueltSupportSnapshotSink* sink) {
  SupportPeers peers;
  {
    std::lock_guard lock(of(session).mutex);
    peers = support_pending_viewers();
  }
  sink->flags(sink->context, peers.host_known, peers.can_see, peers.can_control);
  for (const auto& [id, who] : peers.pending) sink->request(sink->context, id, who.data(), who.size());
  for (const auto& v : peers.viewers) sink->helper(sink->context, v.data(), v.size());
}

void decide(void* session, uint64_t id, int allow) {
  std::lock_guard lock(of(session).mutex);
  (void)ipc::ipc_request(messages::pipe::Decide{id, allow != 0});
}

void end_helpers(void* session) {
  std::lock_guard lock(of(session).mutex);
  support_end_helpers(of(session).session);
}

int renew(void* session, QueltSupportText text, void* context) {
  std::lock_guard lock(of(session).mutex);
  auto& s = of(session).session;
  if (auto renewed = support_renew_code(s); !renewed) {
    give(text, context, kQueltSupportError, renewed.message());
    return 0;
  }
  give_card(s, text, context);
  return 1;
}

void end(void* session) {
  std::lock_guard lock(of(session).mutex);
  support_session_end(of(session).session);
}

}  // namespace

QueltSupportOps support_window_ops(SharedSupportSession& shared) {
  return QueltSupportOps{&shared, card, snapshot, decide, end_helpers, renew, end};
}

Result<SupportSession> support_session_start(bool test) {
  if (!test && support_host_live()) return support_start();
  auto dir = support_temp_config_dir();
  if (!dir) return dir.error();
  ::setenv("QUELT_CONFIG_DIR", dir->c_str(), 1);
  auto session = support_start_child_host(*dir, test);
  if (!session) {
    std::error_code ec;
    if (support_temp_dir_owned(*dir)) std::filesystem::remove_all(*dir, ec);
  }
  return session;
}

void support_end_helpers(SupportSession& s) {
  if (s.links) {
    (void)support_revoke_helper_links(*s.links, false);
    return;
  }
  (void)ipc::ipc_request(messages::pipe::Disconnect{std::nullopt});
}

void support_stop_watch(SharedSupportSession& shared) {
  thread_for_process_life("quelt-support-stop", [&shared] {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&set, s);
    UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC));
    for (;;) {
      pollfd fd{signals.get(), POLLIN, 0};
      if (::poll(&fd, 1, 200) > 0) break;
      std::unique_lock lock(shared.mutex, std::try_to_lock);
      if (lock.owns_lock() && shared.session.child && shared.session.child->exited()) break;
    }
    {
      std::lock_guard lock(shared.mutex);
      support_session_end(shared.session);
    }
    // The window's thread may be anywhere in the toolkit: no exit handlers.
    std::_Exit(0);
  });
}

}  // namespace quelt::support

#include "ipc/app_pipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/process_thread.h"
#include "ipc/names.h"
#include "platform/local_socket.h"

namespace quelt::ipc {

bool ShowSender::send() {
  {
    std::lock_guard lock(s_->mu);
    if (s_->receiver_gone) return false;
    ++s_->waiting;
  }
  s_->cv.notify_one();
  return true;
}

ShowReceiver::~ShowReceiver() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  s_->receiver_gone = true;
}

bool ShowReceiver::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(s_->mu);
  if (!s_->cv.wait_for(lock, limit, [&] { return s_->waiting > 0; })) return false;
  // Requests since the last look are one: a flood of starts raises the window once.
  s_->waiting = 0;
  return true;
}

namespace {

// Every connection of this user is one show request; the socket is served
// until the process ends.
void app_pipe_listener(ShowSender sender, LocalListener listener) {
  const uid_t own = ::geteuid();
  for (;;) {
    UniqueFd client(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    auto peer = local_peer_uid(client.get());
    if (peer && *peer == own) (void)sender.send();
  }
}

}  // namespace

Result<void> run_app_at(const std::filesystem::path& socket, const AppBody& body) {
  if (auto other = local_connect(socket); other.fd) return {};
  auto state = std::make_shared<ShowChannelState>();
  // Without the socket (another start took it a moment ago, or the folder
  // can't be used) the app still runs, only without wake-ups.
  auto listener = local_listen(socket);
  const bool listening = listener.ok();
  if (listening) {
    // Blocked in accept for the life of the app, which nothing interrupts.
    thread_for_process_life(
        "quelt-app-pipe",
        [sender = ShowSender(state), socket = std::make_shared<LocalListener>(std::move(*listener))]() mutable {
          app_pipe_listener(std::move(sender), std::move(*socket));
        });
  }
  auto ended = body(ShowReceiver(state));
  // Its files go with the app; the lock is held until the process ends.
  if (listening) local_listener_files_remove(socket);
  return ended;
}

Result<void> run_app(const AppBody& body) { return run_app_at(app_socket_path(), body); }

}  // namespace quelt::ipc

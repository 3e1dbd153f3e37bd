#include "terminal/shell_threads.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/thread_name.h"

namespace quelt::terminal {

namespace {

// Time the terminal gets after the shell's end to pass its last output on.
constexpr auto kCloseDelay = std::chrono::milliseconds(100);

// A first read after waiting this short is typing's echo, not a flood.
constexpr size_t kLoneRead = 512;

}  // namespace

void ShellProcess::set_ended(std::optional<ChildEnd> end) {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    end_ = end;
  }
  cv_.notify_all();
}

bool ShellProcess::ended() {
  std::lock_guard lock(mu_);
  return ended_;
}

std::optional<int32_t> ShellProcess::wait_code() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_; });
  if (end_ && end_->exited) return static_cast<int32_t>(end_->code);
  if (ended_by_host_) return 1;
  if (end_) return 128 + end_->signal;
  return std::nullopt;
}

void ShellProcess::kill_and_wait() {
  std::unique_lock lock(mu_);
  if (ended_) return;
  ended_by_host_ = true;
  pty_session_kill(pid_);
  cv_.wait(lock, [&] { return ended_; });
}

ConsoleCell::~ConsoleCell() {
  std::lock_guard lock(mu_);
  close_locked();
}

Result<void> ConsoleCell::resize(PtySize size) {
  std::lock_guard lock(mu_);
  if (!master_.valid()) return {};
  return pty_resize(master_.get(), size);
}

bool ConsoleCell::closed() {
  std::lock_guard lock(mu_);
  return !master_.valid();
}

void ConsoleCell::close() {
  std::lock_guard lock(mu_);
  close_locked();
}

void ConsoleCell::close_locked() {
  if (!master_.valid()) return;
  // Whatever the shell left running dies with its terminal.
  pty_session_kill(leader_);
  master_.reset();
  wake_write_.reset();
}

void terminal_read_output(UniqueFd master, UniqueFd wake_read, std::shared_ptr<ShellProcess> process, TermSink sink,
                          uint64_t shell) {
  set_thread_name("quelt-term-read");
  std::string buf(messages::kTermOutputMaxBytes, '\0');
  bool draining = false;  // the terminal was closed: take what is left, then stop
  bool refused = false;
  for (;;) {
    pollfd fds[2] = {{master.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    const nfds_t count = draining ? 1 : 2;
    int rc = ::poll(fds, count, 0);
    // Output that wakes an idle reader is mostly typing's echo; output
    // already waiting is a flood.
    const bool woken = rc == 0 && !draining;
    if (woken) rc = ::poll(fds, count, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    if (!draining && fds[1].revents != 0) {
      draining = true;
      continue;
    }
    if (fds[0].revents == 0) continue;
    // The terminal hands output on in small pieces: take what is already
    // there in one message, so a flood costs fewer messages and wake-ups.
    // A short read that woke the reader goes out at once: asking for more
    // would wait on the terminal's pending output first.
    size_t have = 0;
    bool ended = false;
    while (have < buf.size()) {
      ssize_t n = ::read(master.get(), buf.data() + have, buf.size() - have);
      if (n > 0) {
        have += static_cast<size_t>(n);
        if (woken && have < kLoneRead) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EIO: nothing holds the terminal's other side any more.
      ended = !(n < 0 && errno == EAGAIN);
      break;
    }
    if (have > 0) {
      messages::term::Output out{base64::encode(std::string_view(buf.data(), have)), shell};
      if (!sink(messages::ServerMsg(messages::ServerTerm(std::move(out))))) {
        refused = true;
        break;
      }
    }
    if (ended) break;
  }
  master.reset();
  // The end goes out once the terminal is closed, so input after it fails.
  while (!refused && !draining) {
    pollfd p{wake_read.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) > 0 || errno != EINTR) break;
  }
  wake_read.reset();
  if (refused) return;
  std::optional<int32_t> code = process->wait_code();
  sink(messages::ServerMsg(messages::ServerTerm(messages::term::Exit{code, shell})));
}

void shell_wait_close(std::shared_ptr<ShellProcess> process, std::shared_ptr<ConsoleCell> console) {
  set_thread_name("quelt-term-wait");
  auto end = child_wait_keep(process->pid());
  process->set_ended(end ? std::optional<ChildEnd>(*end) : std::nullopt);
  std::this_thread::sleep_for(kCloseDelay);
  console->close();
  if (end) child_reap(process->pid());
}

}  // namespace quelt::terminal

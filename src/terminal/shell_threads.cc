#include "terminal/shell_threads.h"

#include <chrono>
#include <thread>
#include <utility>

#include "base/thread_name.h"

namespace quelt::terminal {

namespace {

// Time the terminal gets after the shell's end to pass its last output on.
constexpr auto kCloseDelay = std::chrono::milliseconds(100);

}  // namespace

void ShellProcess::set_ended(std::optional<ChildEnd> end) {
  std::function<void(std::optional<int32_t>)> done;
  std::optional<int32_t> code;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    end_ = end;
    done = std::exchange(on_end_, nullptr);
    code = code_locked();
  }
  cv_.notify_all();
  if (done) done(code);
}

void ShellProcess::when_ended(std::function<void(std::optional<int32_t>)> done) {
  std::optional<int32_t> code;
  {
    std::lock_guard lock(mu_);
    if (!ended_) {
      on_end_ = std::move(done);
      return;
    }
    code = code_locked();
  }
  done(code);
}

std::optional<int32_t> ShellProcess::code_locked() const {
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

void shell_wait_close(std::shared_ptr<ShellProcess> process, std::shared_ptr<ConsoleCell> console) {
  set_thread_name("quelt-term-wait");
  auto end = child_wait_keep(process->pid());
  process->set_ended(end ? std::optional<ChildEnd>(*end) : std::nullopt);
  std::this_thread::sleep_for(kCloseDelay);
  console->close();
  if (end) child_reap(process->pid());
}

}  // namespace quelt::terminal

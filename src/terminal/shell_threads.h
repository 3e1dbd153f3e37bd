// Inside the terminal: the shared state of one shell and the thread that
// outlives a slot until the shell has ended.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/pty.h"
#include "terminal/terminal.h"

namespace quelt::terminal {

// The shell process. Its end is recorded by the waiter, which keeps it
// unreaped until the console is closed, so the session's number stays ours.
class ShellProcess {
 public:
  explicit ShellProcess(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }

  // Called once by the waiter; none when the end couldn't be read.
  void set_ended(std::optional<ChildEnd> end);
  // Calls `done` once with the shell's exit code, read as signed, none when
  // unknown, when the shell has ended: at once when it has, else on the
  // waiter's thread as it records the end. A shell the host ended reads 1;
  // one a signal ended 128 plus the signal.
  void when_ended(std::function<void(std::optional<int32_t>)> done);
  // Ends the shell and its session if it still runs, then waits for its end.
  void kill_and_wait();

 private:
  std::optional<int32_t> code_locked() const;
  const pid_t pid_;
  std::mutex mu_;  // held across kill_and_wait's wait, as nothing else may end it meanwhile
  std::condition_variable cv_;
  bool ended_ = false;
  std::optional<ChildEnd> end_;
  bool ended_by_host_ = false;
  std::function<void(std::optional<int32_t>)> on_end_;
};

// The terminal itself: the master side kept for resizing, and the wake-up
// that tells the reader the terminal is gone. Closed exactly once: by the
// waiter after the shell ended, or by the last holder.
class ConsoleCell {
 public:
  ConsoleCell(pid_t leader, UniqueFd master, UniqueFd wake_write)
      : leader_(leader), master_(std::move(master)), wake_write_(std::move(wake_write)) {}
  ~ConsoleCell();
  ConsoleCell(const ConsoleCell&) = delete;
  ConsoleCell& operator=(const ConsoleCell&) = delete;

  // Nothing when already closed.
  Result<void> resize(PtySize size);
  bool closed();
  // Ends what is left of the shell's session and wakes the reader.
  void close();

 private:
  void close_locked();
  const pid_t leader_;
  std::mutex mu_;
  UniqueFd master_;
  UniqueFd wake_write_;
};

// Waiter: waits for the shell's end, gives the terminal 100 ms to pass its
// last output on, closes the console, then reaps the shell.
void shell_wait_close(std::shared_ptr<ShellProcess> process, std::shared_ptr<ConsoleCell> console);

}  // namespace quelt::terminal

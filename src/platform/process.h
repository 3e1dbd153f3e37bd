// The one way the program runs other programs: an argument vector (never a
// shell line), optional input, captured output, a time limit and the exit
// status. Every outside tool goes through here so tests can put fake
// programs on PATH.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt {

struct ProcessCommand {
  // Searched on PATH when it holds no slash.
  std::string program{};
  std::vector<std::string> args{};
  std::optional<std::filesystem::path> cwd{};
  // Changes to the inherited environment: a value sets, none removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  // Written to the child's standard input, which is then closed; without it
  // the child reads end-of-file at once.
  std::optional<std::string> input{};
  // Zero waits for as long as the child runs.
  std::chrono::milliseconds timeout{0};
  // The child gets SIGKILL when the thread that started it ends (this
  // process's exit included), so a host that dies takes it along. Such a
  // child is started by fork and exec, `program` then being a path.
  bool die_with_parent = false;
  // Output past this many bytes per stream is read and dropped, so a chatty
  // child neither blocks on a full pipe nor fills memory.
  size_t output_limit = 16u << 20;
  // Given to the child as its descriptor 3, open across the exec; every other
  // descriptor past 2 is closed there. -1 passes none.
  int pass_fd = -1;
};

struct ProcessOutput {
  // Exit code when the child exited; -1 when a signal ended it.
  int exit_code = -1;
  // The signal that ended the child, 0 when it exited.
  int signal = 0;
  // The time limit passed and the child (with its process group) was killed.
  bool timed_out = false;
  std::string out;
  std::string err;

  bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// Runs the command to its end. The error is only for a child that could not
// be started ("couldn't run <program>: <reason>"); how it ended is in the
// output.
Result<ProcessOutput> process_run(const ProcessCommand& command);

// What a started child's standard descriptor is connected to: nothing
// (/dev/null), a pipe this process holds the other end of, or this
// process's own descriptor.
enum class ChildStdio { kNull, kPipe, kInherit };
struct ChildStdioSet {
  ChildStdio in = ChildStdio::kNull;
  ChildStdio out = ChildStdio::kPipe;
  ChildStdio err = ChildStdio::kPipe;
};

// A child that runs alongside this process (`input`, `timeout` and
// `output_limit` of its command are not used). Dropping the handle neither
// kills nor waits for it; a child that has ended by then is reaped.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The pipe ends (-1 where the descriptor isn't a pipe); callers may take them.
  UniqueFd& in() { return in_; }
  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }
  // Whether it has ended (one that can't be asked about counts as ended).
  bool exited();
  // Its exit code once it exited by itself.
  std::optional<int> exit_code();
  void kill_and_wait();
  void wait();
  // Gives the child up: this handle no longer reaps it, whoever holds the
  // number does.
  pid_t release() { return std::exchange(pid_, -1); }

 private:
  bool reap(int flags);
  pid_t pid_ = -1;
  std::optional<int> status_;
  UniqueFd in_, out_, err_;
};

// Starts the command without waiting for it ("couldn't run <program>: <reason>").
Result<ChildProcess> process_start(const ProcessCommand& command, ChildStdioSet stdio);

// Sends `signal` to the process group `pgid` (every child started here leads
// one); false when no process of it is left.
bool process_group_signal(pid_t pgid, int signal);

// Starts `program` (a path) with `args` in a session of its own, with this
// process's standard handles and environment, and returns without waiting:
// nothing of it stays a child of this process. The error says why the
// program couldn't be started ("start <program>: <reason>").
Result<void> process_start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Opens an address, file or folder with the desktop's handler (xdg-open,
// found on PATH), not waiting and ignoring the outcome.
void desktop_open(std::string_view target);

}  // namespace quelt

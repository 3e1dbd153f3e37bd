// Programs in a pseudo terminal: the child leads a session of its own whose
// controlling terminal is the terminal's far side, and the caller keeps the
// near side (the master) to read the output, type, and set the size.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt {

struct PtySize {
  uint16_t cols = 80;
  uint16_t rows = 24;
};

struct PtyCommand {
  // A path; not searched on PATH.
  std::string program;
  // After argv[0], which is the program itself.
  std::vector<std::string> args;
  // The whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  std::optional<std::filesystem::path> cwd;
  PtySize size;
};

struct PtyChild {
  pid_t pid = -1;
  // The master side, close-on-exec.
  UniqueFd master;
};

// Opens a new terminal of `size` and starts the command in it: a new
// session, the terminal as its controlling terminal and as its standard
// input, output and error, every other descriptor closed, signals at their
// defaults. Errors name the step ("posix_openpt: ...", ...); a program that
// can't be started gives the system's message alone.
Result<PtyChild> pty_spawn(const PtyCommand& command);

// Sets the terminal's size (the foreground programs get SIGWINCH).
Result<void> pty_resize(int master, PtySize size);

// SIGKILL to every process of the session `leader` leads, and of its process
// group, however many process groups its job control made. The caller keeps
// `leader` unreaped meanwhile, so that its number can't have been reused.
void pty_session_kill(pid_t leader);

// The processes whose session or process group is `leader` (the leader
// included while it exists, a zombie too).
std::vector<pid_t> pty_session_members(pid_t leader);

// How a child ended, as waitid tells it.
struct ChildEnd {
  bool exited = false;  // exit code in `code`; else the signal that ended it
  int code = 0;
  int signal = 0;
};

// Waits until the child has ended without reaping it (its number stays
// taken); retried when interrupted.
Result<ChildEnd> child_wait_keep(pid_t pid);
// Reaps an ended child.
void child_reap(pid_t pid);

// The user's login shell from the password database; "/bin/sh" when it
// names none or one that can't be run.
std::string login_shell_path();

}  // namespace quelt

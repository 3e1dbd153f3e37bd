#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/context.h"
#include "base/unique_fd.h"
#include "platform/exec_args.h"

extern char** environ;

namespace quelt {

namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after the child ended, for a
// grandchild that keeps the pipe open without writing.
constexpr int kDrainAfterExitMs = 100;

std::vector<std::string> build_env(const ProcessCommand& command) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (vars.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : command.env) {
    if (value) {
      if (vars.insert_or_assign(name, *value).second) order.push_back(name);
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& name : order) {
    auto it = vars.find(name);
    if (it != vars.end()) out.push_back(name + "=" + it->second);
  }
  return out;
}

struct Spawned {
  pid_t pid = -1;
  UniqueFd in, out, err;
};

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(ExecArgs& exec, const char* program, const char* cwd, pid_t parent, ChildStdioSet stdio,
                             int in, int out, int err, int report, int pass) {
  auto die = [report](int e) {
    [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
    ::_exit(127);
  };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
  if (::getppid() != parent) ::_exit(127);  // the parent is already gone
  if (::setpgid(0, 0) != 0) die(errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) ::signal(sig, SIG_DFL);
  auto place = [&](ChildStdio mode, int fd, int target, int null_flags) {
    if (mode == ChildStdio::kPipe) {
      if (::dup2(fd, target) < 0) die(errno);
    } else if (mode == ChildStdio::kNull) {
      const int null_fd = ::open("/dev/null", null_flags);
      if (null_fd < 0 || ::dup2(null_fd, target) < 0) die(errno);
    }
  };
  place(stdio.in, in, 0, O_RDONLY);
  place(stdio.out, out, 1, O_WRONLY);
  place(stdio.err, err, 2, O_WRONLY);
  int first_closed = 3;
  if (pass >= 0) {
    // The report pipe moves out of the way of descriptor 3 first; the passed
    // one is never 3 here (the parent made sure), so dup2 clears its
    // close-on-exec.
    if (report == 3 && (report = ::fcntl(report, F_DUPFD_CLOEXEC, 4)) < 0) die(errno);
    if (::dup2(pass, 3) < 0) die(errno);
    first_closed = 4;
  }
  // The report pipe is close-on-exec; everything else past 2 closes now.
  if (report > first_closed) ::close_range(first_closed, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
  if (cwd != nullptr && ::chdir(cwd) != 0) die(errno);
  ::execve(program, exec.argv(), exec.envp());
  die(errno);
  ::_exit(127);
}

Result<pid_t> fork_exec(const ProcessCommand& command, ChildStdioSet stdio, const UniqueFd& in, const UniqueFd& out,
                        const UniqueFd& err, int pass) {
  auto fail = [&](int e) { return make_error("couldn't run " + command.program + ": " + std::strerror(e)); };
  ExecArgs exec(command.program, command.args, build_env(command));
  const std::string cwd = command.cwd ? command.cwd->string() : std::string();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd report_r(report[0]), report_w(report[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(errno);
  if (pid == 0) {
    exec_child(exec, command.program.c_str(), command.cwd ? cwd.c_str() : nullptr, parent, stdio, in.get(), out.get(),
               err.get(), report_w.get(), pass);
  }
  // Also the parent's half, so that the child can't miss its group on an early signal.
  ::setpgid(pid, pid);
  report_w = UniqueFd();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_r.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(child_errno);
  }
  return pid;
}

Result<Spawned> spawn(const ProcessCommand& command, ChildStdioSet stdio) {
  auto fail = [&](int err) { return make_error("couldn't run " + command.program + ": " + std::strerror(err)); };
  if (command.program.empty()) return make_error("couldn't run a program without a name");

  UniqueFd out_r, out_w, err_r, err_w;
  int out_pipe[2], err_pipe[2];
  if (stdio.out == ChildStdio::kPipe) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno);
    out_r = UniqueFd(out_pipe[0]);
    out_w = UniqueFd(out_pipe[1]);
  }
  if (stdio.err == ChildStdio::kPipe) {
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno);
    err_r = UniqueFd(err_pipe[0]);
    err_w = UniqueFd(err_pipe[1]);
  }
  // A socket rather than a pipe for the input, so writing to a child that
  // stopped reading gives EPIPE without raising SIGPIPE in this process.
  UniqueFd in_parent, in_child;
  if (stdio.in == ChildStdio::kPipe) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail(errno);
    in_parent = UniqueFd(sv[0]);
    in_child = UniqueFd(sv[1]);
    ::shutdown(sv[0], SHUT_RD);
  }

  // A descriptor passed as 3 must not already be 3: a dup2 onto itself would
  // leave its close-on-exec set.
  UniqueFd pass_copy;
  int pass = command.pass_fd;
  if (pass == 3) {
    pass_copy = UniqueFd(::fcntl(pass, F_DUPFD_CLOEXEC, 4));
    if (!pass_copy.valid()) return fail(errno);
    pass = pass_copy.get();
  }

  if (command.die_with_parent) {
    auto pid = fork_exec(command, stdio, in_child, out_w, err_w, pass);
    if (!pid) return pid.error();
    Spawned s;
    s.pid = *pid;
    s.in = std::move(in_parent);
    s.out = std::move(out_r);
    s.err = std::move(err_r);
    return s;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdio.in == ChildStdio::kPipe) {
    posix_spawn_file_actions_adddup2(&actions, in_child.get(), 0);
  } else if (stdio.in == ChildStdio::kNull) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  auto out_action = [&](ChildStdio mode, const UniqueFd& w, int fd) {
    if (mode == ChildStdio::kPipe) posix_spawn_file_actions_adddup2(&actions, w.get(), fd);
    if (mode == ChildStdio::kNull) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  };
  out_action(stdio.out, out_w, 1);
  out_action(stdio.err, err_w, 2);
  if (pass >= 0) posix_spawn_file_actions_adddup2(&actions, pass, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, pass >= 0 ? 4 : 3);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so a time-out ends whatever it started too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  ExecArgs exec(command.program, command.args, build_env(command));

  Spawned s;
  int rc = ::posix_spawnp(&s.pid, command.program.c_str(), &actions, &attr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(rc);
  s.in = std::move(in_parent);
  s.out = std::move(out_r);
  s.err = std::move(err_r);
  return s;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; false at end of file or on an error.
bool drain(int fd, std::string& into, size_t limit) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = into.size() < limit ? limit - into.size() : 0;
      into.append(buf, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

Result<ProcessOutput> process_run(const ProcessCommand& command) {
  ChildStdioSet stdio;
  stdio.in = command.input ? ChildStdio::kPipe : ChildStdio::kNull;
  auto spawned = spawn(command, stdio);
  if (!spawned) return spawned.error();
  Spawned& s = *spawned;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, s.pid, 0)));

  ProcessOutput result;
  set_nonblocking(s.out.get());
  set_nonblocking(s.err.get());
  if (s.in.get() >= 0) set_nonblocking(s.in.get());
  std::string_view pending = command.input ? std::string_view(*command.input) : std::string_view();
  if (s.in.get() >= 0 && pending.empty()) s.in.reset();

  const bool limited = command.timeout.count() > 0;
  const auto deadline = Clock::now() + command.timeout;
  bool exited = false;
  int status = 0;
  std::optional<Clock::time_point> drain_until;

  auto reap = [&](int flags) {
    pid_t r;
    do {
      r = ::waitpid(s.pid, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r == s.pid) exited = true;
  };

  while (s.out.get() >= 0 || s.err.get() >= 0 || !exited) {
    if (!exited && pidfd.get() < 0) reap(WNOHANG);
    if (exited && drain_until && Clock::now() >= *drain_until) break;
    if (exited && s.out.get() < 0 && s.err.get() < 0) break;

    int wait_ms = -1;
    if (limited && !result.timed_out) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        ::kill(-s.pid, SIGKILL);
        ::kill(s.pid, SIGKILL);
        reap(0);
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (exited) {
      if (!drain_until) drain_until = Clock::now() + std::chrono::milliseconds(kDrainAfterExitMs);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*drain_until - Clock::now()).count();
      wait_ms = wait_ms < 0 ? static_cast<int>(std::max<long long>(left, 0))
                            : std::min(wait_ms, static_cast<int>(std::max<long long>(left, 0)));
    } else if (pidfd.get() < 0) {
      wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);
    }

    pollfd fds[4];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
    if (s.out.get() >= 0) fds[i_out = n++] = {s.out.get(), POLLIN, 0};
    if (s.err.get() >= 0) fds[i_err = n++] = {s.err.get(), POLLIN, 0};
    if (s.in.get() >= 0) fds[i_in = n++] = {s.in.get(), POLLOUT, 0};
    if (!exited && pidfd.get() >= 0) fds[i_pid = n++] = {pidfd.get(), POLLIN, 0};
    int rc = ::poll(fds, n, wait_ms);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;

    if (i_out >= 0 && fds[i_out].revents && !drain(s.out.get(), result.out, command.output_limit)) s.out.reset();
    if (i_err >= 0 && fds[i_err].revents && !drain(s.err.get(), result.err, command.output_limit)) s.err.reset();
    if (i_in >= 0 && fds[i_in].revents) {
      if (fds[i_in].revents & (POLLERR | POLLHUP)) {
        s.in.reset();
      } else {
        ssize_t w = ::send(s.in.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
        if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) s.in.reset();
      }
    }
    if (i_pid >= 0 && fds[i_pid].revents) reap(0);
  }
  if (!exited) reap(0);

  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

Result<ChildProcess> process_start(const ProcessCommand& command, ChildStdioSet stdio) {
  auto spawned = spawn(command, stdio);
  if (!spawned) return spawned.error();
  return ChildProcess(spawned->pid, std::move(spawned->in), std::move(spawned->out), std::move(spawned->err));
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(o.status_),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    reap(WNOHANG);
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap(WNOHANG); }

bool ChildProcess::reap(int flags) {
  if (pid_ < 0) return true;
  if (status_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, flags);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = status;
    return true;
  }
  return r < 0;  // a child that can't be asked about counts as gone
}

bool ChildProcess::exited() { return reap(WNOHANG); }

std::optional<int> ChildProcess::exit_code() {
  if (!exited() || !status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

void ChildProcess::kill_and_wait() {
  if (pid_ < 0 || exited()) return;
  ::kill(pid_, SIGKILL);
  reap(0);
}

void ChildProcess::wait() { reap(0); }

bool process_group_signal(pid_t pgid, int signal) { return pgid > 0 && ::kill(-pgid, signal) == 0; }

void desktop_open(std::string_view target) {
  // env finds xdg-open on PATH and execs it in a session of its own: nothing
  // waits for the browser or keeps it as a child.
  (void)process_start_detached("/usr/bin/env", {"xdg-open", std::string(target)});
}

Result<void> process_start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto fail = [&](int err) { return with_context(failure_of(err), "start " + program.string()).error(); };
  // The exec's failure comes back through a pipe that closes on success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd report_r(report[0]), report_w(report[1]);
  ExecArgs exec(program.string(), args, build_env(ProcessCommand{}));
  const pid_t middle = ::fork();
  if (middle < 0) return fail(errno);
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), exec.argv(), exec.envp());
      const int err = errno;
      [[maybe_unused]] auto n = ::write(report_w.get(), &err, sizeof err);
    }
    ::_exit(0);
  }
  report_w = UniqueFd();
  ::waitpid(middle, nullptr, 0);
  int err = 0;
  if (::read(report_r.get(), &err, sizeof err) == sizeof err) return fail(err);
  return {};
}

}  // namespace quelt

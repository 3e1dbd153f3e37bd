#include "platform/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/unique_fd.h"
#include "platform/exec_args.h"

namespace quelt {

namespace {

Error sys_error(const char* step, int err) { return make_error(std::string(step) + ": " + std::strerror(err)); }

struct Member {
  pid_t pgrp = 0;
  pid_t session = 0;
};

// The process group and session of a process from /proc/<pid>/stat; the
// name in parentheses may itself hold spaces and parentheses.
std::optional<Member> read_member(const std::string& pid) {
  // Plain read: a process that ends between the listing and the read gives
  // ESRCH, which a stream would throw from.
  UniqueFd fd(::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  if (!(rest >> state >> ppid >> pgrp >> session)) return std::nullopt;
  return Member{static_cast<pid_t>(pgrp), static_cast<pid_t>(session)};
}

}  // namespace

Result<PtyChild> pty_spawn(const PtyCommand& command) {
  if (command.program.empty()) return make_error("no program to start");
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return sys_error("posix_openpt", errno);
  if (::grantpt(master.get()) != 0) return sys_error("grantpt", errno);
  if (::unlockpt(master.get()) != 0) return sys_error("unlockpt", errno);
  char far_name[128];
  if (int rc = ::ptsname_r(master.get(), far_name, sizeof far_name); rc != 0) return sys_error("ptsname", rc);
  if (auto sized = pty_resize(master.get(), command.size); !sized) return sized.error();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened after setsid and without O_NOCTTY: the terminal becomes the new
  // session's controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, far_name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  ExecArgs exec(command.program, command.args, command.environment);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return make_error(std::strerror(rc));
  return PtyChild{pid, std::move(master)};
}

Result<void> pty_resize(int master, PtySize size) {
  winsize ws{};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return sys_error("TIOCSWINSZ", errno);
  return {};
}

std::vector<pid_t> pty_session_members(pid_t leader) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto m = read_member(name);
    if (m && (m->session == leader || m->pgrp == leader)) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  ::closedir(dir);
  return out;
}

void pty_session_kill(pid_t leader) {
  if (leader <= 1) return;
  ::kill(-leader, SIGKILL);
  // A member may fork while we look; a few rounds catch its children.
  for (int round = 0; round < 8; ++round) {
    bool any = false;
    for (pid_t pid : pty_session_members(leader)) {
      if (pid == leader) continue;
      if (::kill(pid, SIGKILL) == 0) any = true;
    }
    if (!any) break;
  }
  ::kill(leader, SIGKILL);
}

Result<ChildEnd> child_wait_keep(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return sys_error("waitid", errno);
  }
  ChildEnd end;
  if (info.si_code == CLD_EXITED) {
    end.exited = true;
    end.code = info.si_status;
  } else {
    end.signal = info.si_status;
  }
  return end;
}

void child_reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string login_shell_path() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found != nullptr && found->pw_shell != nullptr && found->pw_shell[0] == '/' &&
      ::access(found->pw_shell, X_OK) == 0) {
    return found->pw_shell;
  }
  return "/bin/sh";
}

}  // namespace quelt

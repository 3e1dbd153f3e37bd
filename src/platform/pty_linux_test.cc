// The pseudo-terminal layer with real programs: size, controlling terminal,
// session, start failures and the kill of a whole session.
#include "platform/pty.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace quelt {
namespace {

std::vector<std::string> host_env() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// Everything the child writes until no one holds the terminal's other side.
std::string read_all(int master) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

TEST(Pty, ChildHasTheTerminalAsControllingTerminalAndItsSize) {
  // A descriptor the host holds without close-on-exec stays out of the child.
  int inherited = ::dup(2);
  ASSERT_GE(inherited, 3);
  PtyCommand c;
  c.program = "/bin/sh";
  c.args = {"-c",
            "stty size; (exec </dev/tty) && echo ctty; echo ids $(cut -d' ' -f5,6 /proc/$$/stat); "
            "[ -e /proc/$$/fd/" +
                std::to_string(inherited) + " ] || echo fd closed; exit 5"};
  c.environment = host_env();
  c.size = {33, 7};
  auto child = pty_spawn(c);
  ASSERT_TRUE(child.ok()) << child.message();
  std::string out = read_all(child->master.get());
  EXPECT_NE(out.find("7 33\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ctty\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("fd closed\r\n"), std::string::npos) << out;
  ::close(inherited);
  // Its own session and process group.
  std::string ids = "ids " + std::to_string(child->pid) + " " + std::to_string(child->pid) + "\r\n";
  EXPECT_NE(out.find(ids), std::string::npos) << out;
  auto end = child_wait_keep(child->pid);
  ASSERT_TRUE(end.ok()) << end.message();
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 5);
  // Unreaped: still listed.
  EXPECT_EQ(pty_session_members(child->pid), std::vector<pid_t>{child->pid});
  child_reap(child->pid);
  EXPECT_TRUE(pty_session_members(child->pid).empty());
}

TEST(Pty, SessionKillEndsEveryProcessGroupOfTheSession) {
  PtyCommand c;
  c.program = "/bin/sh";
  // Job control gives the background job a process group of its own.
  c.args = {"-m", "-c", "sleep 300 & sleep 301 & echo started; wait"};
  c.environment = host_env();
  auto child = pty_spawn(c);
  ASSERT_TRUE(child.ok()) << child.message();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pty_session_members(child->pid).size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pty_session_members(child->pid).size(), 3u);
  pty_session_kill(child->pid);
  auto end = child_wait_keep(child->pid);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->exited);
  EXPECT_EQ(end->signal, SIGKILL);
  child_reap(child->pid);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pty_session_members(child->pid).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(pty_session_members(child->pid).empty());
}

TEST(Pty, ResizeAndFailures) {
  PtyCommand c;
  c.program = "/nonexistent/shell";
  auto missing = pty_spawn(c);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "No such file or directory");
  c.program = "";
  EXPECT_FALSE(pty_spawn(c).ok());
  auto bad = pty_resize(-1, {10, 10});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message().rfind("TIOCSWINSZ: ", 0), 0u) << bad.message();
  std::string shell = login_shell_path();
  ASSERT_FALSE(shell.empty());
  EXPECT_EQ(shell.front(), '/');
  EXPECT_EQ(::access(shell.c_str(), X_OK), 0) << shell;
}

}  // namespace
}  // namespace quelt

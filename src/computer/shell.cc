#include "computer/shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "base/thread_owner.h"
#include "base/unique_fd.h"
#include "computer/summary.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "policy/managed.h"
#include "settings/store.h"
#include "terminal/terminal.h"

namespace quelt::computer {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint64_t kDefaultLimitMs = 30'000;
constexpr uint64_t kLongestLimitMs = 600'000;
constexpr milliseconds kTick{200};
constexpr milliseconds kReaderGrace{300};
constexpr size_t kChunk = 8192;
constexpr size_t kKeep = 65'536;
constexpr size_t kTrimAbove = 131'072;

constexpr std::string_view kRemoteRefused = "Running commands isn't available to agents on other devices.";
constexpr std::string_view kShellOff =
    "Running commands is off on this computer. Its owner can turn it on in the Quelt app (Settings › AI agents › "
    "Terminal commands) or with `quelt config agent-shell on`. Until then, use a terminal window on the screen.";

// Tells the action when both readers are done, so it can wait for them with
// a limit and leave a reader behind whose pipe a background child holds.
struct ReadersDone {
  std::mutex mu;
  std::condition_variable cv;
  int left = 0;
  void one_done() {
    {
      std::lock_guard lock(mu);
      --left;
    }
    cv.notify_all();
  }
  void wait_for(milliseconds limit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return left <= 0; });
  }
};

void start_reader(UniqueFd fd, std::shared_ptr<OutputBuffer> buffer, std::shared_ptr<ReadersDone> done) {
  ++done->left;
  try {
    host_threads().start("quelt-agent-out", [fd = std::move(fd), buffer, done](const ThreadStop& stop) {
      char chunk[kChunk];
      // A background child may hold the pipe for long: the host's stop is looked at every tick.
      while (!stop.stopped()) {
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(kTick.count()));
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer->append(std::string_view(chunk, static_cast<size_t>(n)));
      }
      done->one_done();
    });
  } catch (const std::system_error&) {
    done->one_done();
  }
}

void start_input_writer(UniqueFd fd, std::string text) {
  try {
    host_threads().start("quelt-agent-in", [fd = std::move(fd), text = std::move(text)](const ThreadStop& stop) {
      size_t sent = 0;
      while (sent < text.size() && !stop.stopped()) {
        // A command that never reads its input must not hold this up, nor raise SIGPIPE; the host's stop is
        // looked at every tick.
        const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          pollfd p{fd.get(), POLLOUT, 0};
          (void)::poll(&p, 1, static_cast<int>(kTick.count()));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    });
  } catch (const std::system_error&) {
  }
}

// Waits up to `limit` for the child to end, on its pidfd when the kernel has
// them; the fallback sleeps in short steps.
void wait_exit(ChildProcess& child, milliseconds limit, const UniqueFd& pidfd) {
  if (pidfd.get() >= 0) {
    pollfd p{pidfd.get(), POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
    return;
  }
  const auto until = Clock::now() + limit;
  while (!child.exited() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
}

void kill_group(ChildProcess& child) {
  if (child.exited()) return;
  process_group_signal(child.pid(), SIGKILL);
  child.kill_and_wait();
}

std::filesystem::path run_folder(const std::optional<std::string>& cwd) {
  const std::string_view asked = cwd ? text::trim(*cwd) : std::string_view();
  if (asked.empty()) return home_dir();
  if (asked.front() != '~') return std::filesystem::path(std::string(asked));
  std::string_view rest = asked.substr(1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  return home_dir() / std::string(rest);
}

}  // namespace

void OutputBuffer::append(std::string_view chunk) {
  std::lock_guard lock(mu);
  bytes.append(chunk);
  if (bytes.size() > kTrimAbove) {
    const size_t cut = bytes.size() - kKeep;
    bytes.erase(0, cut);
    dropped += cut;
  }
}

std::pair<std::string, uint64_t> OutputBuffer::take() {
  std::lock_guard lock(mu);
  if (bytes.size() > kKeep) {
    const size_t cut = bytes.size() - kKeep;
    bytes.erase(0, cut);
    dropped += cut;
  }
  return {text::utf8_lossy(bytes), dropped};
}

bool agent_shell_allowed() {
  if (!settings_load().agent_shell) return false;
  const ManagedPolicies policies = policy_read_managed();
  auto it = policies.find("terminal");
  return it == policies.end() || it->second == "on";
}

Outcome agent_run_command(AgentServices& s, const AgentCall& call, const messages::action::RunCommand& a) {
  if (call.grant_id) return make_error(std::string(kRemoteRefused));
  if (!agent_shell_allowed()) return make_error(std::string(kShellOff));
  if (auto gate = agent_pause_gate(s, call, true); !gate) return gate.error();
  if (text::trim(a.command).empty()) return make_error("no command given");
  const uint64_t limit_ms = a.timeout_ms ? std::min(*a.timeout_ms, kLongestLimitMs) : kDefaultLimitMs;
  const std::filesystem::path folder = run_folder(a.cwd);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return make_error("no such folder: " + folder.string());
  s.log_step(call, "run_command", first_chars(a.command, 200), std::nullopt);

  ProcessCommand cmd;
  cmd.program = terminal::terminal_shell_path();
  cmd.args = {"-c", a.command};
  cmd.cwd = folder;
  // Ends with the thread that runs the action, should the host go first.
  cmd.die_with_parent = true;
  ChildStdioSet stdio;
  stdio.in = a.stdin_text ? ChildStdio::kPipe : ChildStdio::kNull;
  auto started = process_start(cmd, stdio);
  if (!started) {
    std::string why = started.error().message;
    if (auto colon = why.find(": "); why.starts_with("couldn't run ") && colon != std::string::npos) {
      why = why.substr(colon + 2);
    }
    return make_error("can't start the shell: " + why);
  }
  ChildProcess child = std::move(*started);
  const auto start = Clock::now();
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  if (a.stdin_text) start_input_writer(std::move(child.in()), *a.stdin_text);
  auto out = std::make_shared<OutputBuffer>(), err = std::make_shared<OutputBuffer>();
  auto readers = std::make_shared<ReadersDone>();
  start_reader(std::move(child.out()), out, readers);
  start_reader(std::move(child.err()), err, readers);

  bool timed_out = false;
  for (;;) {
    wait_exit(child, kTick, pidfd);
    if (child.exited()) break;
    if (auto stopped = agent_stopped_error(s)) {
      kill_group(child);
      return make_error(*stopped);
    }
    if (Clock::now() - start >= milliseconds(limit_ms)) {
      timed_out = true;
      kill_group(child);
      break;
    }
  }
  const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  std::optional<int> code = timed_out ? std::nullopt : child.exit_code();
  readers->wait_for(kReaderGrace);
  auto [out_text, out_dropped] = out->take();
  auto [err_text, err_dropped] = err->take();
  return Json{{"exit_code", code ? Json(*code) : Json(nullptr)},
              {"timed_out", timed_out},
              {"timeout_ms", limit_ms},
              {"ms", static_cast<uint64_t>(ms)},
              {"stdout", std::move(out_text)},
              {"stdout_dropped", out_dropped},
              {"stderr", std::move(err_text)},
              {"stderr_dropped", err_dropped}};
}

}  // namespace quelt::computer

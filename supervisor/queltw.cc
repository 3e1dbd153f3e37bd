#include "supervisor/queltw.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/lock_file.h"
#include "base/unique_fd.h"
#include "paths/paths.h"
#include "platform/agent_link.h"
#include "platform/local_socket.h"
#include "supervisor/supervise.h"

extern char** environ;

namespace quelt::supervisor {

namespace fs = std::filesystem;

namespace {

constexpr auto kHostTermGrace = std::chrono::seconds(5);
constexpr auto kPutBackWait = std::chrono::seconds(10);
// A client writes its byte right after connecting; one that doesn't is dropped.
constexpr int kRequestReadMs = 1000;

std::string errno_text(int err) { return std::strerror(err); }

// This environment with QUELT_SUPERVISED=1 in place of any earlier value.
std::vector<std::string> supervised_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QUELT_SUPERVISED=", 17) != 0) env.emplace_back(*e);
  }
  env.emplace_back("QUELT_SUPERVISED=1");
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `program` with `args`; the descriptors given become its standard
// input, output and error. In a process group (and for the app a session)
// of its own, with the signals this program blocks given back.
Result<pid_t> spawn(const fs::path& program, std::vector<std::string> args, std::vector<std::string> env, int in_fd,
                    int out_fd, bool own_session) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  std::string path = program.string();
  args.insert(args.begin(), path);
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return make_error(errno_text(rc));
  return pid;
}

HostEnd end_of(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {};
}

class LinuxWorld : public World {
 public:
  LinuxWorld(int signal_fd, int listen_fd) : signal_fd_(signal_fd), listen_fd_(listen_fd) {}
  ~LinuxWorld() override { end_host(); }

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  Result<void> start_host(const fs::path& host) override {
    std::error_code ec;
    if (!fs::exists(host, ec)) {
      return make_error("neither quelt nor quelt-host is in " + host.parent_path().string() +
                        "; install quelt beside queltw");
    }
    fs::create_directories(supervisor_log_dir(), ec);
    const fs::path log = supervisor_log_dir() / "agent.log";
    UniqueFd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (out.get() < 0) return make_error("open " + log.string() + ": " + errno_text(errno));
    UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return make_error("open /dev/null: " + errno_text(errno));
    auto pid = spawn(host, {}, supervised_environment(), in.get(), out.get(), false);
    if (!pid) return pid.error();
    host_ = *pid;
    return {};
  }

  Woken wait(std::optional<Millis> limit) override {
    const auto deadline = limit ? now() + *limit : std::chrono::steady_clock::time_point::max();
    for (;;) {
      if (auto ended = reap_host()) return {Wake::HostEnded, *ended};
      int timeout = -1;
      if (limit) {
        auto left = std::chrono::duration_cast<Millis>(deadline - now()).count();
        if (left <= 0) return {Wake::TimedOut, {}};
        timeout = static_cast<int>(left);
      }
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {Wake::Stop, {}};
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(signal_fd_, &info, sizeof info) == sizeof info &&
            (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT)) {
          return {Wake::Stop, {}};
        }
      }
      if (fds[1].revents & POLLIN) {
        if (auto request = read_request()) return {*request, {}};
      }
    }
  }

  void end_host() override {
    if (host_ <= 0) return;
    ::kill(-host_, SIGTERM);
    const auto deadline = now() + kHostTermGrace;
    while (now() < deadline) {
      if (::waitpid(host_, nullptr, WNOHANG) == host_) {
        host_ = -1;
        return;
      }
      std::this_thread::sleep_for(Millis(20));
    }
    ::kill(-host_, SIGKILL);
    ::waitpid(host_, nullptr, 0);
    host_ = -1;
  }

  void put_back_after(const fs::path& host) override {
    std::error_code ec;
    if (!fs::exists(privacy_marker_path(), ec)) return;
    log("putting back the displays the host's privacy screen left black");
    auto pid = spawn(host, {"--quelt-privacy-restore"}, supervised_environment(), -1, -1, false);
    if (!pid) {
      log("can't put the displays back: " + pid.message());
      return;
    }
    // An X server that doesn't answer never holds the next start up for long.
    const auto deadline = now() + kPutBackWait;
    while (::waitpid(*pid, nullptr, WNOHANG) == 0) {
      if (now() >= deadline) {
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
        log("putting the displays back took too long");
        return;
      }
      std::this_thread::sleep_for(Millis(20));
    }
  }

  void log(std::string_view text) override { supervisor_append_log("queltw: " + std::string(text)); }

 private:
  std::optional<HostEnd> reap_host() {
    if (host_ <= 0) return std::nullopt;
    int status = 0;
    const pid_t got = ::waitpid(host_, &status, WNOHANG);
    if (got == 0) return std::nullopt;
    host_ = -1;
    if (got < 0) return HostEnd{};
    // The host's process group may hold helpers it left behind.
    return end_of(status);
  }

  // One connection's byte; nothing for another user, a silent client or an
  // unknown byte.
  std::optional<Wake> read_request() {
    UniqueFd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) return std::nullopt;
    auto uid = local_peer_uid(conn.get());
    if (!uid || *uid != ::geteuid()) return std::nullopt;
    pollfd p{conn.get(), POLLIN, 0};
    if (::poll(&p, 1, kRequestReadMs) <= 0) return std::nullopt;
    char byte = 0;
    if (::read(conn.get(), &byte, 1) != 1) return std::nullopt;
    if (byte == kAgentRestart) return Wake::Restart;
    if (byte == kAgentStop) return Wake::Stop;
    return std::nullopt;
  }

  int signal_fd_;
  int listen_fd_;
  pid_t host_ = -1;
};

}  // namespace

fs::path supervisor_log_dir() { return host_log_dir(); }

void supervisor_append_log(std::string_view text) {
  std::error_code ec;
  fs::create_directories(supervisor_log_dir(), ec);
  const fs::path log = supervisor_log_dir() / "agent.log";
  UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return;
  std::string line(text);
  line += '\n';
  [[maybe_unused]] auto written = ::write(fd.get(), line.data(), line.size());
}

namespace {

// The path this program was started by (its argv[0]), when it names a
// folder: a link to it (the build tree's src/queltw) sits beside the host it
// belongs to, which /proc/self/exe, resolving the link, never shows.
std::optional<fs::path> started_as() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  if (!std::getline(in, first, '\0') || first.find('/') == std::string::npos) return std::nullopt;
  return fs::path(first);
}

}  // namespace

Result<fs::path> supervisor_find_host() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("can't find this program's own path: " + ec.message());
  std::vector<fs::path> dirs;
  if (auto as = started_as(); as && as->parent_path() != self.parent_path()) dirs.push_back(as->parent_path());
  dirs.push_back(self.parent_path());
  for (const fs::path& dir : dirs) {
    for (const char* name : {"quelt", "quelt-host"}) {
      if (fs::exists(dir / name, ec)) return fs::absolute(dir / name, ec);
    }
  }
  // Where the host goes; each start tries again and names both when neither is there.
  return self.parent_path() / "quelt";
}

void supervisor_open_app(std::string_view word) {
  auto host = supervisor_find_host();
  if (!host) {
    supervisor_append_log("queltw: " + host.message());
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  auto started = spawn(*host, {std::string(word)}, std::move(env), -1, -1, true);
  if (started) return;
  const char* what = word == "app" ? "can't open the app: " : "can't open the help window: ";
  supervisor_append_log("queltw: " + std::string(what) + started.message());
}

Result<void> supervise() {
  const fs::path config = config_dir();
  if (auto ready = private_dir_ready(local_socket_dir()); !ready) return ready;
  // One started before the runtime folder existed holds its lock elsewhere.
  if (agent_running(config)) return {};  // another supervisor runs for this configuration folder
  auto lock = LockFile::try_acquire(agent_lock_path(config));
  if (!lock) return lock.error();
  if (!lock->has_value()) return {};
  auto listener = local_listen(agent_socket_path(config));
  if (!listener) return listener.error();
  auto host = supervisor_find_host();
  if (!host) return host.error();

  sigset_t watched;
  sigemptyset(&watched);
  for (int s : {SIGCHLD, SIGTERM, SIGINT}) sigaddset(&watched, s);
  if (::sigprocmask(SIG_BLOCK, &watched, nullptr) != 0) return make_error("block signals: " + errno_text(errno));
  // A client that goes before its byte is read must not end the supervisor.
  ::signal(SIGPIPE, SIG_IGN);
  UniqueFd signals(::signalfd(-1, &watched, SFD_CLOEXEC));
  if (signals.get() < 0) return make_error("signalfd: " + errno_text(errno));

  LinuxWorld world(signals.get(), listener->fd.get());
  supervise_loop(world, *host);
  // Ended cleanly: its files go with it, while its locks are still held.
  local_listener_files_remove(listener->path);
  ::unlink(agent_lock_path(config).c_str());
  return {};
}

constexpr std::string_view kUsage =
    "Usage: queltw [app | support]\n"
    "\n"
    "Keeps this user's Quelt host running: starts quelt (or quelt-host) from its own folder, and starts it\n"
    "again when it ends. Its log is agent.log in the host's log folder.\n"
    "\n"
    "  app        open the app and return\n"
    "  support    open the quick support window and return\n"
    "  -h, --help print this help\n";

int supervisor_main(int argc, char** argv) {
  if (argc >= 2) {
    const std::string_view word = argv[1];
    if (word == "-h" || word == "--help" || word == "help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (word == "app" || word == "support") {
      supervisor_open_app(word);
      return 0;
    }
  }
  // Its log would go to the folder it was started from.
  if (auto problem = config_dir_problem()) {
    std::fprintf(stderr, "queltw: %s\n", problem->c_str());
    return 1;
  }
  if (auto done = supervise(); !done) {
    supervisor_append_log("queltw: " + done.message());
    std::fprintf(stderr, "queltw: %s\n", done.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace quelt::supervisor

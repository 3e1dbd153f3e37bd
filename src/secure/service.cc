#include "secure/service.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <spdlog/spdlog.h>

#include "base/unique_fd.h"
#include "secure/socket.h"

namespace quelt {
namespace fs = std::filesystem;

uint32_t secure_backoff_units(uint32_t& streak, std::chrono::steady_clock::duration ran,
                              std::chrono::steady_clock::duration unit) {
  if (ran >= 30 * unit) {
    streak = 0;
    return 0;
  }
  if (streak != UINT32_MAX) ++streak;
  return std::min<uint32_t>(1u << std::min<uint32_t>(streak, 6), 30);
}

void ServiceChild::pass(bool should_run, const ProcessCommand& command) {
  const auto now = Clock::now();
  if (child_ && child_->exited()) {
    child_.reset();
    next_start_ = now + secure_backoff_units(streak_, now - started_, unit_) * unit_;
  }
  if (!should_run) {
    stop();
    return;
  }
  if (child_ || now < next_start_) return;
  auto started = process_start(command, {ChildStdio::kNull, ChildStdio::kInherit, ChildStdio::kInherit});
  if (!started) return;
  child_ = std::move(*started);
  started_ = now;
}

void ServiceChild::stop() {
  if (!child_) return;
  ::kill(child_->pid(), SIGTERM);
  for (int i = 0; i < 200 && !child_->exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  child_->kill_and_wait();
  child_.reset();
}

std::optional<fs::path> x_server_auth(const fs::path& proc, const std::string& display) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    if (std::find(args.begin(), args.end(), display) == args.end()) continue;
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "-auth") return fs::path(args[i + 1]);
  }
  return std::nullopt;
}

namespace {

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

std::optional<std::string> session_string(sd_bus* bus, const std::string& path, const char* property) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  int r = sd_bus_get_property_string(bus, "org.freedesktop.login1", path.c_str(), "org.freedesktop.login1.Session",
                                     property, &error, &value);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  std::string out = value;
  std::free(value);
  return out;
}

}  // namespace

std::optional<GreeterSeat> greeter_on_seat(const std::string& seat, const fs::path& proc) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_system(&raw_bus) < 0) return std::nullopt;
  std::unique_ptr<sd_bus, BusDeleter> bus(raw_bus);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const std::string seat_path = "/org/freedesktop/login1/seat/" + seat;
  int r = sd_bus_get_property(bus.get(), "org.freedesktop.login1", seat_path.c_str(), "org.freedesktop.login1.Seat",
                              "ActiveSession", &error, &raw, "(so)");
  sd_bus_error_free(&error);
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(raw);
  if (r < 0) return std::nullopt;
  const char *id = nullptr, *path = nullptr;
  if (sd_bus_message_read(reply.get(), "(so)", &id, &path) < 0 || std::strcmp(path, "/") == 0) return std::nullopt;
  auto cls = session_string(bus.get(), path, "Class");
  if (!cls || (*cls != "greeter" && *cls != "lock-screen")) return std::nullopt;
  auto display = session_string(bus.get(), path, "Display");
  if (!display || display->empty()) return std::nullopt;
  auto auth = x_server_auth(proc, *display);
  if (!auth) return std::nullopt;
  return GreeterSeat{id, *display, *auth};
}

ProcessCommand secure_helper_command(const fs::path& program, int sas_fd, const std::optional<GreeterSeat>& greeter) {
  ProcessCommand c;
  c.program = program.string();
  // The helper finds the descriptor as its 3.
  c.args = {"--quelt-secure-helper", sas_fd >= 0 ? "3" : "-1"};
  c.pass_fd = sas_fd;
  c.env = {{"DISPLAY", greeter ? std::optional(greeter->display) : std::nullopt},
           {"XAUTHORITY", greeter ? std::optional(greeter->auth.string()) : std::nullopt}};
  return c;
}

fs::path signin_config_dir() {
  const char* dir = std::getenv("QUELT_SIGNIN_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/var/lib/quelt/signin");
}

bool signin_host_wanted(const std::optional<GreeterSeat>& greeter, const std::vector<uint32_t>& seat_users,
                        const fs::path& signin_dir) {
  std::error_code ec;
  return greeter && seat_users.empty() && fs::is_regular_file(signin_dir / "token", ec);
}

Result<void> signin_cookie_copy(const fs::path& from, const fs::path& to, uid_t uid, gid_t gid) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return make_error("read the greeter's cookie " + from.string());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path temp = to.string() + ".tmp";
  ::unlink(temp.c_str());
  // O_EXCL and O_NOFOLLOW: a name planted there is refused, never followed.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return make_error("write " + temp.string() + ": " + std::strerror(errno));
  if (::fchown(fd.get(), uid, gid) != 0 || ::write(fd.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
      fd.close() != 0 || ::rename(temp.c_str(), to.c_str()) != 0) {
    ::unlink(temp.c_str());
    return make_error("write " + to.string() + ": " + std::strerror(errno));
  }
  return {};
}

ProcessCommand signin_host_command(const fs::path& program, uid_t uid, gid_t gid, const GreeterSeat& greeter,
                                   const fs::path& cookie, const fs::path& signin_dir) {
  ProcessCommand c;
  c.program = "setpriv";
  c.args = {"--reuid=" + std::to_string(uid),
            "--regid=" + std::to_string(gid),
            "--clear-groups",
            "--",
            program.string(),
            "--quelt-signin-host"};
  c.env = {{"QUELT_CONFIG_DIR", signin_dir.string()},
           {"QUELT_NO_MENUBAR", "1"},
           {"DISPLAY", greeter.display},
           {"XAUTHORITY", cookie.string()},
           {"HOME", signin_dir.string()},
           // Its own folders follow its home, never the service's.
           {"XDG_CONFIG_HOME", std::nullopt},
           {"XDG_DATA_HOME", std::nullopt},
           {"XDG_STATE_HOME", std::nullopt}};
  return c;
}

Result<void> secure_service_main(const fs::path& program) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  if (::sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) return make_error("the service can't wait for its stop");
  UniqueFd stop(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
  if (!stop.valid()) return make_error("the service can't wait for its stop");

  // The helper signals Ctrl+Alt+Del here; Linux has no attention sequence
  // to raise for it, which is said once.
  UniqueFd sas(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  bool sas_told = false;

  ServiceChild helper, signin;
  std::optional<GreeterSeat> greeter;
  for (;;) {
    auto now = greeter_on_seat("seat0");
    // The helper and the sign-in host only ever hold the greeter they were started for.
    if (now != greeter) {
      helper.stop();
      signin.stop();
      greeter = now;
    }
    // Never root: without its own account there is no sign-in host.
    const passwd* account = ::getpwnam(kSigninUser);
    auto users = logind_seat_user_uids("seat0");
    const fs::path cookie = secure_socket_dir() / "signin-cookie";
    bool wanted =
        account != nullptr && account->pw_uid != 0 && users && signin_host_wanted(greeter, *users, signin_config_dir());
    if (wanted && !signin.running())
      wanted = signin_cookie_copy(greeter->auth, cookie, account->pw_uid, account->pw_gid).ok();
    if (wanted) {
      signin.pass(
          true, signin_host_command(program, account->pw_uid, account->pw_gid, *greeter, cookie, signin_config_dir()));
    } else {
      signin.pass(false, {});
    }
    helper.pass(true, secure_helper_command(program, sas.valid() ? sas.get() : -1, greeter));
    pollfd p[2] = {{stop.get(), POLLIN, 0}, {sas.get(), POLLIN, 0}};
    if (::poll(p, sas.valid() ? 2 : 1, 1000) <= 0) continue;
    if (p[0].revents != 0) break;
    uint64_t count = 0;
    if (::read(sas.get(), &count, sizeof count) == sizeof count && !sas_told) {
      sas_told = true;
      spdlog::warn("Ctrl+Alt+Del isn't available on this system");
    }
  }
  helper.stop();
  signin.stop();
  return {};
}

}  // namespace quelt

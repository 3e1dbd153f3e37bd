#include "ipc/launcher.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/atomic_file.h"
#include "ipc/client.h"
#include "ipc/names.h"
#include "paths/paths.h"
#include "platform/agent_link.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "state/status.h"

namespace quelt::ipc {

namespace fs = std::filesystem;

namespace {

std::mutex machine_file_mutex;
std::optional<fs::path> machine_file;

fs::path machine_install_file() {
  std::lock_guard lock(machine_file_mutex);
  return machine_file.value_or(machine_config_dir() / "install-dir");
}

// Empty without an absolute base: nothing is written or removed then.
fs::path user_config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const fs::path home = home_dir();
  return home.empty() ? fs::path() : home / ".config";
}

fs::path wants_link_path() {
  return launcher_unit_path().parent_path() / "graphical-session.target.wants" / "quelt.service";
}

// Text as one quoted word of a unit file: backslash and quote escaped, a
// line break as its escape, the specifier sign doubled, and in a command
// line the variable sign doubled too.
std::string unit_quoted(std::string_view text, bool command) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || (command && c == '$')) out += c;
    out += c;
  }
  return out + "\"";
}

bool has_desktop() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return true;
  }
  return false;
}

// A systemd user manager answering on its private socket: it then owns the
// supervisor's start and stop, desktop or not, so the login start and the
// start now run the same unit.
bool user_manager_present() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  return local_connect(fs::path(runtime) / "systemd" / "private", std::chrono::seconds(2)).fd.has_value();
}

Result<ProcessOutput> systemctl_user(std::vector<std::string> args) {
  ProcessCommand c;
  c.program = "systemctl";
  c.args = {"--user"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.timeout = std::chrono::seconds(30);
  return process_run(c);
}

// The folder a setup run with QUELT_CONFIG_DIR chose, for the supervisor
// started at login to use too.
std::optional<fs::path> chosen_config_dir() {
  const char* dir = std::getenv("QUELT_CONFIG_DIR");
  if (dir == nullptr || dir[0] == '\0') return std::nullopt;
  std::error_code ec;
  auto absolute = fs::absolute(dir, ec);
  if (ec) return std::nullopt;
  return absolute;
}

Result<void> write_registration(const fs::path& queltw) {
  if (user_config_home().empty()) return make_error("HOME isn't an absolute path, so there is no folder to put it in");
  const auto config = chosen_config_dir();
  if (auto w = write_file_atomic(launcher_unit_path(), launcher_unit_text(queltw, config)); !w) return w;
  const fs::path link = wants_link_path();
  if (auto made = create_dirs(link.parent_path()); !made) return made;
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_symlink(launcher_unit_path(), link, ec);
  if (ec) return make_error("link " + link.string() + ": " + ec.message());
  return write_file_atomic(launcher_autostart_path(), launcher_autostart_text(queltw, config));
}

}  // namespace

// The characters the quoting reserves escaped, then the string value's own
// escaping of backslashes, and the field-code sign doubled; a line break as
// the string's escape, so a path never ends the line.
std::string desktop_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

void launcher_machine_file_override(std::optional<fs::path> file) {
  std::lock_guard lock(machine_file_mutex);
  machine_file = std::move(file);
}

std::optional<fs::path> launcher_machine_exe() { return machine_install_dir(machine_install_file()); }

Result<fs::path> launcher_exe_path() {
  if (auto machine = launcher_machine_exe()) return *machine / "bin" / "queltw";
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("can't find this program's own path: " + ec.message());
  const fs::path sibling = self.parent_path() / "queltw";
  if (!fs::exists(sibling, ec)) return make_error(sibling.string() + " is missing; reinstall Quelt");
  return sibling;
}

bool launcher_installed() {
  if (launcher_machine_exe()) return true;
  std::error_code ec;
  return fs::exists(launcher_marker_path(), ec);
}

Result<void> launcher_enable() {
  if (launcher_machine_exe()) {
    launcher_run_value_delete();
    return launcher_start();
  }
  auto exe = launcher_exe_path();
  if (!exe) return exe.error();
  std::error_code ec;
  const bool registered_before = fs::exists(launcher_marker_path(), ec);
  if (auto written = write_registration(*exe); !written) {
    if (!registered_before) launcher_run_value_delete();
    return make_error("add Quelt to the programs that start at login: " + written.message());
  }
  if (auto marker = write_file_atomic(launcher_marker_path(), exe->string()); !marker) {
    if (!registered_before) launcher_run_value_delete();
    return marker;
  }
  // A running supervisor is only restarted below; the manager still learns the new unit.
  if (user_manager_present()) (void)systemctl_user({"daemon-reload"});
  auto started = launcher_start();
  // A first registration that can't start goes again: no unit is left that
  // would start at the next login what failed now.
  if (!started && !registered_before) {
    launcher_run_value_delete();
    fs::remove(launcher_marker_path(), ec);
    if (user_manager_present()) (void)systemctl_user({"daemon-reload"});
  }
  return started;
}

Result<void> launcher_start() {
  if (agent_running(config_dir()) && launcher_signal(kAgentRestart)) return {};
  // A host whose supervisor this process can't reach restarts through it.
  if (launcher_ipc_request("restart")) return {};
  auto exe = launcher_exe_path();
  if (!exe) return exe.error();
  if (user_manager_present() || !has_desktop()) {
    // The user's service manager starts it in the session (tried also when
    // none answers here: without a display nothing else can).
    (void)systemctl_user({"daemon-reload"});
    auto started = systemctl_user({"start", "quelt.service"});
    std::string why;
    if (!started) {
      why = started.message();
    } else if (!started->success()) {
      why = "systemctl --user start quelt.service failed";
      if (!started->err.empty()) why += ": " + started->err.substr(0, started->err.find('\n'));
    }
    if (why.empty()) return {};
    // No user manager to reach (SSH without a session, a headless machine):
    // the step can't work from here, so say what can.
    if (why.find("Failed to connect to bus") != std::string::npos) {
      return make_error(std::string(kNoUserSession));
    }
    return make_error("start Quelt in the desktop session (is anyone signed in at the computer?): " + why);
  }
  return process_start_detached(*exe, {});
}

std::optional<uint32_t> host_running_pid() {
  auto status = status_read();
  if (!status || status->pid == 0) return std::nullopt;
  if (!status_is_current(status->updated, static_cast<uint64_t>(std::time(nullptr)))) return std::nullopt;
  if (::kill(static_cast<pid_t>(status->pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  return status->pid;
}

namespace {

// A host paused by a signal (or one stuck) writes no status, and its file
// goes stale while it lives; it still holds the control socket's lock.
std::optional<uint32_t> host_still_there() {
  if (auto pid = host_running_pid()) return pid;
  if (!ipc_folder_served_by_another()) return std::nullopt;
  auto status = status_read();
  return status ? status->pid : 0;
}

std::string host_left_text(uint32_t pid) {
  if (pid == 0) return "a Quelt host still serves this configuration folder and didn't stop when asked";
  const std::string n = std::to_string(pid);
  if (status_process_paused(pid)) {
    return "a Quelt host (pid " + n + ") is paused: it stops once it goes on (kill -CONT " + n +
           "), or end it now with kill -KILL " + n;
  }
  return "a Quelt host still runs (pid " + n + ") and didn't stop when asked; stop it with: kill " + n;
}

}  // namespace

Result<void> host_stopped_wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto pid = host_still_there();
    if (!pid) return {};
    if (std::chrono::steady_clock::now() >= until) return make_error(host_left_text(*pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<void> launcher_disable() {
  if (launcher_machine_exe()) return make_error(std::string(kLauncherEveryone));
  const bool manager = user_manager_present();
  // Stopped through the manager, which waits for the end; a supervisor
  // started some other way, or a host started by hand, still gets the stop
  // request.
  if (manager) (void)systemctl_user({"disable", "--now", "quelt.service"});
  if (!launcher_signal(kAgentStop)) (void)launcher_ipc_request("stop");
  launcher_run_value_delete();
  std::error_code ec;
  fs::remove(launcher_marker_path(), ec);
  if (manager) (void)systemctl_user({"daemon-reload"});
  // Off means nobody can connect: said only once the host has gone.
  return host_stopped_wait(kHostStopWait);
}

bool launcher_signal(char request) { return agent_signal(config_dir(), request); }

void launcher_run_value_delete() {
  if (user_config_home().empty()) return;
  std::error_code ec;
  fs::remove(wants_link_path(), ec);
  fs::remove(launcher_unit_path(), ec);
  fs::remove(launcher_autostart_path(), ec);
}

fs::path launcher_marker_path() {
  const fs::path data = local_app_data_dir();
  return data.empty() ? fs::path() : data / "quelt" / "agent";
}

bool launcher_ipc_request(std::string_view op) {
  messages::pipe::Launcher request;
  request.op = std::string(op);
  // A live host answers at once; a paused one must not hold the caller long.
  IpcClientOptions options;
  options.limit = std::chrono::seconds(5);
  return ipc_request(messages::pipe::Request{request}, options).ok();
}

fs::path launcher_unit_path() { return user_config_home() / "systemd" / "user" / "quelt.service"; }

fs::path launcher_autostart_path() { return user_config_home() / "autostart" / "quelt.desktop"; }

std::string launcher_unit_text(const fs::path& queltw, const std::optional<fs::path>& config) {
  std::string environment;
  if (config) environment = "Environment=" + unit_quoted("QUELT_CONFIG_DIR=" + config->string(), false) + "\n";
  return "[Unit]\n"
         "Description=Quelt remote desktop host\n"
         "PartOf=graphical-session.target\n"
         "After=graphical-session.target\n"
         "\n"
         "[Service]\n" +
         environment + "ExecStart=" + unit_quoted(queltw.string(), true) +
         "\n"
         // The supervisor ends the host itself, with its own grace time.
         "KillMode=mixed\n"
         "TimeoutStopSec=15\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

std::string launcher_autostart_text(const fs::path& queltw, const std::optional<fs::path>& config) {
  std::string exec = desktop_quoted(queltw.string());
  if (config) exec = "env " + desktop_quoted("QUELT_CONFIG_DIR=" + config->string()) + " " + exec;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quelt\n"
         "Comment=Quelt remote desktop host\n"
         "Exec=" +
         exec +
         "\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace quelt::ipc

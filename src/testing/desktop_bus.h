// Private D-Bus buses for tests and the services a desktop puts on them: a
// bus of the test's own (standing in for the session or the system bus,
// pointed at through the environment while it runs), a keyring daemon with
// its Secret Service under a private home, and a mocked polkit. Nothing of
// the machine's own buses is touched. `reason()` says why not when a piece
// couldn't start, for the test to skip with.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

extern char** environ;

namespace quelt::testing {

// The environment changes (as in `ProcessCommand::env`) that give a child
// program `home` as its home, with the XDG folders following it.
inline std::vector<std::pair<std::string, std::optional<std::string>>> home_env(const std::filesystem::path& home) {
  return {{"HOME", home.string()},          {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
          {"XDG_STATE_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt},  {"XDG_RUNTIME_DIR", std::nullopt}};
}

// One child program, its output in `log`; `input` written to its standard input.
inline pid_t spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& env_changes,
                           const std::filesystem::path& log, const std::optional<std::string>& input = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& c : env_changes) replaced |= entry.substr(0, entry.find('=') + 1) == c.substr(0, c.find('=') + 1);
    if (!replaced) env_text.push_back(std::move(entry));
  }
  env_text.insert(env_text.end(), env_changes.begin(), env_changes.end());
  std::vector<char*> argv, envp;
  std::vector<std::string> owned = args;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input && ::pipe2(fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, owned[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (fds[0] >= 0) {
    ::close(fds[0]);
    if (pid > 0) (void)!::write(fds[1], input->data(), input->size());
    ::close(fds[1]);
  }
  return pid;
}

inline void end_program(pid_t& pid, int signal = SIGTERM) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

// A test's own command line; its output, or nothing when it failed.
inline std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// `busctl` against one bus.
inline std::optional<std::string> busctl(const std::string& address, const std::string& args) {
  return command_output("busctl --address='" + address + "' " + args + " 2>&1");
}

inline bool wait_for_name(const std::string& address, const std::string& name, pid_t owner) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto out =
        busctl(address, "call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s " + name);
    if (out && out->find("true") != std::string::npos) return true;
    int status = 0;
    if (owner > 0 && ::waitpid(owner, &status, WNOHANG) == owner) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class PrivateBus {
 public:
  enum class Stands { kSession, kSystem };
  explicit PrivateBus(Stands stands)
      : address_("unix:path=" + (dir_ / "bus").string()),
        env_(stands == Stands::kSession ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS", address_) {
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir_ / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    pid_ = spawn_program({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (dir_ / "bus.conf").string()},
                         {}, dir_ / "bus.log");
    if (pid_ <= 0) {
      reason_ = "dbus-daemon can't be started (is the dbus-daemon package installed?)";
      return;
    }
    if (!wait_for_name(address_, "org.freedesktop.DBus", pid_)) {
      end_program(pid_);
      reason_ = "dbus-daemon didn't answer";
    }
  }
  ~PrivateBus() { end_program(pid_); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& reason() const { return reason_; }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  ScopedEnv env_;
  pid_t pid_ = -1;
  std::string reason_;
};

// at-spi's accessibility bus for a private session bus: its launcher, which
// owns "org.a11y.Bus" there and starts the bus's own dbus-daemon, with a home
// and runtime folder of its own for the bus's socket. The launcher leads a
// process group of its own, the daemon in it, and both end with the object:
// ending the launcher alone leaves the daemon running.
class AccessibilityBus {
 public:
  explicit AccessibilityBus(const PrivateBus& session) {
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      const bool replaced = name == "HOME" || name == "XDG_RUNTIME_DIR" || name == "DBUS_SESSION_BUS_ADDRESS" ||
                            name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" || name == "XDG_STATE_HOME" ||
                            name == "XDG_CACHE_HOME";
      if (!replaced) env_text.push_back(entry);
    }
    env_text.push_back("HOME=" + (dir_ / "home").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.address());
    std::vector<std::string> args = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "launcher.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ <= 0) {
      reason_ = "at-spi-bus-launcher can't be started (is the at-spi2-core package installed?)";
      return;
    }
    if (!wait_for_name(session.address(), "org.a11y.Bus", pid_)) {
      stop();
      reason_ = "at-spi-bus-launcher didn't take its name";
    }
  }
  ~AccessibilityBus() { stop(); }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& reason() const { return reason_; }

  // Ends the launcher and its bus, and waits until no process of the group is
  // left (the daemon, no child of ours, is reaped by whoever adopted it).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string reason_;
};

// gnome-keyring-daemon's Secret Service on a private session bus, its
// keyrings under a private home, unlocked at start as a login would; or,
// `kNoLogin`, started as a bare daemon is, with no keyring at all.
class KeyringDaemon {
 public:
  enum Start { kLogin, kNoLogin };
  explicit KeyringDaemon(const PrivateBus& bus, Start how = kLogin) : address_(bus.address()), how_(how) {
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    start();
  }
  ~KeyringDaemon() { stop(); }
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& home() const { return dir_.path(); }

  void stop() { end_program(pid_); }
  bool start() {
    if (pid_ > 0) return true;
    const bool login = how_ == kLogin;
    std::vector<std::string> args = {"gnome-keyring-daemon", "--components=secrets", "--foreground"};
    if (login) args.insert(args.begin() + 1, "--unlock");
    pid_ = spawn_program(args,
                         {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                          "DBUS_SESSION_BUS_ADDRESS=" + address_},
                         dir_ / "keyring.log", login ? std::optional<std::string>("login-password") : std::nullopt);
    if (pid_ <= 0) {
      reason_ = "gnome-keyring-daemon can't be started (is the gnome-keyring package installed?)";
      return false;
    }
    if (!wait_for_name(address_, "org.freedesktop.secrets", pid_)) {
      end_program(pid_);
      reason_ = "gnome-keyring-daemon didn't take its name";
      return false;
    }
    // The daemon answers before the login keyring it makes from the
    // password is there: a key stored meanwhile may go nowhere or twice.
    if (login) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (default_collection() == "/") {
        if (std::chrono::steady_clock::now() > until) {
          end_program(pid_);
          reason_ = "gnome-keyring-daemon made no login keyring";
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return true;
  }
  // The object path the keyring's "default" alias names ("/": none).
  std::string default_collection() const {
    auto out = command_output("dbus-send --bus='" + address_ +
                              "' --print-reply=literal --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                              "org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null");
    if (!out) return "/";
    std::string path = *out;
    path.erase(0, path.find_first_not_of(" \t\n"));
    path.erase(path.find_last_not_of(" \t\n") + 1);
    return path.empty() ? "/" : path;
  }

  // `secret-tool` with these arguments against this keyring; its output.
  std::optional<std::string> secret_tool(const std::string& args) const {
    return command_output("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' secret-tool " + args + " 2>&1");
  }

 private:
  TempDir dir_;
  std::string address_;
  Start how_;
  pid_t pid_ = -1;
  std::string reason_;
};

// dbus-monitor on a private bus, every message it sees in `log()`.
class BusMonitor {
 public:
  explicit BusMonitor(const PrivateBus& bus) : address_(bus.address()) {
    pid_ = spawn_program({"dbus-monitor", "--address", address_}, {}, dir_ / "monitor.log");
  }
  ~BusMonitor() { end_program(pid_); }
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;

  bool running() const { return pid_ > 0; }
  std::string log() const {
    std::ifstream in(dir_ / "monitor.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// python3-dbusmock's polkitd on a private bus standing in for the system
// bus; every call it gets is in its log.
class PolkitMock {
 public:
  explicit PolkitMock(const PrivateBus& system_bus) : address_(system_bus.address()) {
    pid_ = spawn_program({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "polkitd", "-l",
                          (dir_ / "calls.log").string()},
                         {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}, dir_ / "mock.log");
    if (pid_ <= 0 || !wait_for_name(address_, "org.freedesktop.PolicyKit1", pid_)) {
      end_program(pid_);
      reason_ = "python3-dbusmock's polkitd didn't start (is python3-dbusmock installed?)";
      return;
    }
    // polkit's own call to withdraw a question, which the template lacks.
    (void)mock_call("AddMethod sssss " + std::string(kIface) + " CancelCheckAuthorization s '' ''");
  }
  ~PolkitMock() { end_program(pid_); }
  PolkitMock(const PolkitMock&) = delete;
  PolkitMock& operator=(const PolkitMock&) = delete;

  static constexpr const char* kIface = "org.freedesktop.PolicyKit1.Authority";
  bool running() const { return pid_ > 0; }
  const std::string& reason() const { return reason_; }

  // A method of the mock's control interface with busctl's arguments.
  bool mock_call(const std::string& args) const {
    return busctl(address_,
                  "call org.freedesktop.PolicyKit1 /org/freedesktop/PolicyKit1/Authority "
                  "org.freedesktop.DBus.Mock " +
                      args)
        .has_value();
  }
  bool allow(const std::string& action) const { return mock_call("SetAllowed as 1 " + action); }
  bool hang(bool on) const { return mock_call(std::string("SimulateHang b ") + (on ? "true" : "false")); }
  // CheckAuthorization answers as when the person closes the dialog.
  bool dismiss_all() const {
    return mock_call("AddMethod sssss " + std::string(kIface) +
                     " CheckAuthorization '(sa{sv})sa{ss}us' '(bba{ss})' "
                     "\"ret = (False, False, {'polkit.dismissed': 'true'})\"");
  }
  std::string calls() const {
    std::ifstream in(dir_ / "calls.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
  std::string reason_;
};

}  // namespace quelt::testing

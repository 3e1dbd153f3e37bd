// A private systemd user manager for one test: `systemd --user` with a
// fresh HOME and XDG_RUNTIME_DIR, named in this process's environment so
// `systemctl --user` (and every child) reaches it. On a machine that didn't
// boot with systemd, root runs it in a mount namespace of its own with a
// tmpfs over /run/systemd holding the empty `system` folder it looks for.
// Its cgroup is a fresh one, so its units never share a cgroup with another
// test's manager (stopping one would kill the other's processes). Ended with
// `systemctl --user exit`, killed when it doesn't go.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace quelt::testing {

class PrivateUserManager {
 public:
  PrivateUserManager()
      : home_env_("HOME", (dir_ / "home").string()),
        runtime_env_("XDG_RUNTIME_DIR", (dir_ / "run").string()),
        bus_env_("DBUS_SESSION_BUS_ADDRESS", std::nullopt),
        config_env_("XDG_CONFIG_HOME", std::nullopt),
        data_env_("XDG_DATA_HOME", std::nullopt),
        state_env_("XDG_STATE_HOME", std::nullopt) {
    namespace fs = std::filesystem;
    const fs::path systemd = "/usr/lib/systemd/systemd";
    if (!fs::exists(systemd)) {
      why_ = "systemd is not installed";
      return;
    }
    const bool booted = fs::is_directory("/run/systemd/system");
    if (!booted && ::geteuid() != 0) {
      why_ = "this machine didn't boot with systemd and the test isn't root";
      return;
    }
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (::geteuid() == 0 && !make_cgroups()) {
      why_ = "no cgroup of its own can be made for the user manager";
      return;
    }

    // Everything the child needs, made before the fork: it only makes system calls.
    const std::string home = "HOME=" + (dir_ / "home").string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + (dir_ / "run").string();
    std::vector<std::string> env_text = {home, runtime, "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
    if (const char* user = std::getenv("USER")) env_text.push_back(std::string("USER=") + user);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = systemd.string();
    std::string user_flag = "--user";
    char* argv[] = {program.data(), user_flag.data(), nullptr};
    const std::string log = (dir_ / "manager.log").string();
    std::vector<std::string> procs;
    for (const auto& g : cgroups_) procs.push_back((g / "cgroup.procs").string());

    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& p : procs) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::write(fd, "0", 1) != 1) ::_exit(126);
        ::close(fd);
      }
      if (!booted) {
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(125);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(125);
        if (::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") != 0) ::_exit(125);
        if (::mkdir("/run/systemd/system", 0755) != 0) ::_exit(125);
      }
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      if (null >= 0) ::dup2(null, 0);
      ::setsid();
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) {
      why_ = "fork failed";
      return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "systemd --user ended at once (" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
               "): " + slurp(dir_ / "manager.log");
        return;
      }
      // A socket file alone isn't enough: the manager may not listen yet.
      if (std::filesystem::exists(dir_ / "run" / "systemd" / "private") && systemctl({"show-environment"}).success()) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = "systemd --user didn't answer within 20 s: " + slurp(dir_ / "manager.log");
  }

  ~PrivateUserManager() {
    if (pid_ > 0) {
      (void)systemctl({"exit"});
      int status = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    remove_cgroups();
  }

  PrivateUserManager(const PrivateUserManager&) = delete;
  PrivateUserManager& operator=(const PrivateUserManager&) = delete;

  // Empty when the manager answers; else why it can't run here.
  const std::string& unavailable() const { return why_; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path runtime_dir() const { return dir_ / "run"; }
  std::string log() const { return slurp(dir_ / "manager.log"); }

  struct Answer {
    int exit_code = -1;
    std::string out;  // standard output and error
    bool success() const { return exit_code == 0; }
  };
  // `systemctl --user` with `args`, against this manager.
  Answer systemctl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/systemctl", "--user"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    Answer answer;
    if (::pipe2(fds, O_CLOEXEC) != 0) return answer;
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) answer.exit_code = WEXITSTATUS(status);
    return answer;
  }

  // A property of a unit (`systemctl --user show -p NAME --value`).
  std::string property(const std::string& unit, const std::string& name) const {
    std::string out = systemctl({"show", "-p", name, "--value", unit}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  // A fresh cgroup in each hierarchy systemd tracks processes by.
  bool make_cgroups() {
    const std::string name = "quelt-test-" + std::to_string(::getpid()) + "-" + dir_.path().filename().string();
    for (const char* root : {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
      const std::filesystem::path base = root;
      std::error_code ec;
      if (!std::filesystem::exists(base / "cgroup.procs", ec)) continue;
      if (!std::filesystem::create_directory(base / name, ec) || ec) return false;
      cgroups_.push_back(base / name);
    }
    return !cgroups_.empty();
  }

  // Whatever is left in them is killed, then the folders go, deepest first.
  void remove_cgroups() {
    for (const auto& g : cgroups_) {
      std::vector<std::filesystem::path> dirs;
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(g, ec);
           it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) dirs.push_back(it->path());
      }
      dirs.insert(dirs.begin(), g);
      for (const auto& d : dirs) {
        std::ifstream procs(d / "cgroup.procs");
        for (pid_t p = 0; procs >> p;) ::kill(p, SIGKILL);
      }
      for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        for (int tries = 0; tries < 40 && ::rmdir(it->c_str()) != 0 && errno == EBUSY; ++tries) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
      }
    }
  }

  TempDir dir_;
  ScopedEnv home_env_;
  ScopedEnv runtime_env_;
  ScopedEnv bus_env_;
  ScopedEnv config_env_;
  ScopedEnv data_env_;
  ScopedEnv state_env_;
  std::vector<std::filesystem::path> cgroups_;
  pid_t pid_ = -1;
  std::string why_;
};

}  // namespace quelt::testing

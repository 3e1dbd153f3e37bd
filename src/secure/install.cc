#include "secure/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/atomic_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "paths/paths.h"
#include "paths/program_library.h"
#include "platform/elevate.h"
#include "platform/process.h"
#include "secure/service.h"
#include "settings/firewall_scope.h"

namespace quelt {
namespace fs = std::filesystem;

namespace {

fs::path env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? fs::path(v) : fs::path(fallback);
}

Result<ProcessOutput> systemctl(std::vector<std::string> args) {
  ProcessCommand c;
  c.program = "systemctl";
  c.args = std::move(args);
  c.timeout = std::chrono::seconds(60);
  return process_run(c);
}

bool systemctl_ok(std::vector<std::string> args) {
  auto r = systemctl(std::move(args));
  return r && r->success();
}

bool fd_write(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// What `copy_tree` takes and whose its copies are: the sign-in folder gets
// the asking user's own items only, the web client everything but links.
struct TreeCopy {
  std::optional<uid_t> only_owner;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t file_mode = 0644;
  mode_t dir_mode = 0755;
};

// A file, or a folder with everything below it; nothing for a source that
// isn't there. Links, devices and other owners' items are left out, and the
// copies are made new with their modes set (umask doesn't apply).
Result<void> copy_tree(const fs::path& from, const fs::path& to, const TreeCopy& how) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return {};
  if (how.only_owner && st.st_uid != *how.only_owner) return {};
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0 || ::chown(to.c_str(), how.uid, how.gid) != 0 ||
        ::chmod(to.c_str(), how.dir_mode) != 0)
      return make_error(fs_error("create", to, errno));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
      if (auto r = copy_tree(entry.path(), to / entry.path().filename(), how); !r) return r;
    }
    if (ec) return make_error("read " + from.string() + ": " + ec.message());
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {};
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return make_error(fs_error("read", from, errno));
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid() || ::fchown(out.get(), how.uid, how.gid) != 0 || ::fchmod(out.get(), how.file_mode) != 0)
    return make_error(fs_error("write", to, errno));
  char buf[65536];
  for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 || !fd_write(out.get(), buf, static_cast<size_t>(n))) return make_error(fs_error("copy", from, errno));
  }
  if (out.close() != 0) return make_error(fs_error("write", to, errno));
  return {};
}

// The program the unit runs: a machine-wide install's own, else a copy in
// the service folder with the web client beside it, where the copy's sign-in
// host finds it.
Result<fs::path> service_program(const fs::path& program) {
  if (auto machine = machine_install_dir(machine_config_dir() / "install-dir")) return *machine / "bin" / "quelt-host";
  const fs::path dir = secure_program_dir();
  if (auto made = create_dirs(dir, 0755); !made) return make_error("create " + dir.string() + ": " + made.message());
  std::error_code ec;
  // A running service keeps working from the previous copy under its new name.
  auto replace = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(to.parent_path(), ec))
      if (entry.path().string().ends_with(".old")) fs::remove(entry.path(), ec);
    if (fs::exists(to, ec)) fs::rename(to, to.string() + "." + std::to_string(::getpid()) + ".old", ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec;
  };
  const fs::path copy = dir / "quelt-host";
  ec = replace(program, copy);
  if (ec) return make_error("copy Quelt to " + copy.string() + ": " + ec.message());
  // The program's other roles, the service's among them, are in its library.
  const fs::path library = program_library_path(kHostLibrary, program);
  if (fs::exists(library, ec)) {
    const fs::path to = program_library_path(kHostLibrary, copy);
    if (auto made = create_dirs(to.parent_path(), 0755); !made) {
      return make_error("create " + to.parent_path().string() + ": " + made.message());
    }
    ec = replace(library, to);
    if (ec) return make_error("copy Quelt's library to " + to.string() + ": " + ec.message());
  }
  fs::permissions(copy,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  if (auto web = installed_web_dir(program)) {
    const fs::path root = dir.parent_path();
    if (root.empty() || root == dir) return make_error("no Quelt folder");
    const fs::path to = root / "share" / "quelt" / "web";
    fs::remove_all(to, ec);
    TreeCopy how;
    how.uid = ::geteuid();
    how.gid = ::getegid();
    auto made = create_dirs(to.parent_path(), 0755);
    if (made) made = copy_tree(*web, to, how);
    if (!made) return make_error("copy the web client to " + to.string() + ": " + made.message());
  }
  return copy;
}

Result<void> elevate(const fs::path& program, std::vector<std::string> args) {
  args.insert(args.begin(), "service");
  return elevated_run(program.string(), args);
}

std::unique_ptr<FirewallBackend> open_firewall(const SecureFirewall& firewall) {
  return firewall ? firewall() : firewalld_backend(FirewallPorts{});
}

// The sign-in account (made when missing) and its folder from the
// configuration of the user who asked: pkexec names them; run directly as
// root, it is root's own.
void signin_step(const SecurePrint& print) {
  auto made = [&]() -> Result<void> {
    const passwd* account = ::getpwnam(kSigninUser);
    if (account == nullptr) {
      ProcessCommand c;
      c.program = "useradd";
      c.args = {"--system",          "--home-dir", signin_config_dir().string(), "--no-create-home", "--shell",
                "/usr/sbin/nologin", kSigninUser};
      (void)process_run(c);
      account = ::getpwnam(kSigninUser);
    }
    if (account == nullptr || account->pw_uid == 0) return make_error(std::string("no account ") + kSigninUser);
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    uid_t owner = ::geteuid();
    fs::path config = config_dir();
    if (const char* by = std::getenv("PKEXEC_UID")) {
      const passwd* user = ::getpwuid(static_cast<uid_t>(std::strtoul(by, nullptr, 10)));
      if (user == nullptr) return make_error("no account for uid " + std::string(by));
      owner = user->pw_uid;
      config = fs::path(user->pw_dir) / ".config" / "quelt";
    }
    return signin_folder_prepare(config, owner, signin_config_dir(), uid, gid);
  }();
  print(made ? std::string("Viewers can sign in to this computer after it restarts.\n")
             : "Not on the sign-in screen after a restart (" + made.message() + ").\n");
}

Result<void> install(const fs::path& program, const std::optional<std::string>& scope_word, const SecurePrint& print,
                     const SecureFirewall& firewall) {
  auto copy = service_program(program);
  if (!copy) return copy.error();
  const auto saved = firewall_scope_load();
  const auto scope = firewall_scope_parse(scope_word ? std::optional<std::string_view>(*scope_word) : std::nullopt,
                                          saved ? std::optional<std::string_view>(*saved) : std::nullopt);
  if (!scope) {
    print("No firewall scope was given, so the sign-in screen's rule was left unchanged.\n");
  } else if (auto fw = open_firewall(firewall); !fw || !firewall_apply_and_save(*fw, *copy, *scope)) {
    print("Couldn't let the sign-in screen's Quelt through the firewall; viewers may not reach it.\n");
  }
  signin_step(print);
  const fs::path unit = secure_unit_dir() / kSecureUnitName;
  std::error_code ec;
  const bool existed = fs::exists(unit, ec);
  AtomicWriteOptions unit_file;
  unit_file.mode = 0644;
  unit_file.dir_mode = 0755;
  if (auto w = write_file_atomic(unit, secure_service_unit(*copy), unit_file); !w)
    return make_error("create the service: " + w.message());
  systemctl_ok({"daemon-reload"});
  if (existed) {
    if (!systemctl_ok({"enable", kSecureUnitName}) || !systemctl_ok({"restart", kSecureUnitName}))
      return make_error("update the service");
    print("Updated and restarted the Quelt sign-in screen service.\n");
    return {};
  }
  if (!systemctl_ok({"enable", kSecureUnitName})) return make_error("create the service");
  if (systemctl_ok({"start", kSecureUnitName})) {
    print("Installed and started the Quelt sign-in screen service.\n");
  } else {
    print("Installed the Quelt sign-in screen service; it starts at the next sign-in or reboot.\n");
  }
  return {};
}

Result<void> uninstall(const fs::path& program, bool remove_host_rule, const SecurePrint& print,
                       const SecureFirewall& firewall) {
  auto fw = open_firewall(firewall);
  if (remove_host_rule) {
    if (!fw || !firewall_remove_rule(*fw, program))
      print("Couldn't remove the Quelt firewall rule for " + program.string() + ".\n");
    if (auto d = firewall_scope_delete(); !d) print(d.message() + "\n");
  }
  const fs::path unit = secure_unit_dir() / kSecureUnitName;
  std::error_code ec;
  if (!fs::exists(unit, ec)) {
    print("The Quelt sign-in screen service isn't installed.\n");
    return {};
  }
  systemctl_ok({"disable", "--now", "--no-block", kSecureUnitName});
  if (!fs::remove(unit, ec) || ec) return make_error("couldn't remove the service");
  systemctl_ok({"daemon-reload"});
  fs::remove_all(signin_config_dir(), ec);  // a link there goes, not what it points at
  // The copy itself stays (a service still stopping runs from it); its rule
  // and web client go. A machine-wide install's program and files are its own.
  if (!machine_install_dir(machine_config_dir() / "install-dir")) {
    if (fw) firewall_remove_rule(*fw, secure_program_dir() / "quelt-host");
    if (const fs::path root = secure_program_dir().parent_path(); !root.empty() && root != secure_program_dir()) {
      fs::remove_all(root / "share" / "quelt", ec);
      fs::remove(root / "share", ec);  // only when nothing else is left there
    }
  }
  print("Removed the Quelt sign-in screen service.\n");
  return {};
}

}  // namespace

Result<void> signin_folder_prepare(const fs::path& config, uid_t config_owner, const fs::path& signin, uid_t uid,
                                   gid_t gid) {
  struct stat st {};
  if (::lstat((config / "token").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != config_owner)
    return make_error("no token in " + config.string() + " yet: run quelt setup first");
  if (::lstat(signin.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return make_error("refusing " + signin.string() + ": it isn't a folder");
    std::error_code ec;
    fs::remove_all(signin, ec);  // links inside are removed, never followed
  }
  std::error_code ec;
  fs::create_directories(signin.parent_path(), ec);
  // Made 0700: nobody else can enter before it is the sign-in account's.
  if (::mkdir(signin.c_str(), 0700) != 0 || ::chown(signin.c_str(), uid, gid) != 0)
    return make_error("create " + signin.string() + ": " + std::strerror(errno));
  TreeCopy how;
  how.only_owner = config_owner;
  how.uid = uid;
  how.gid = gid;
  how.file_mode = 0600;
  how.dir_mode = 0700;
  for (const char* item : {"token", "settings.json", "acl.json", "certs", "remote"}) {
    if (auto r = copy_tree(config / item, signin / item, how); !r) return r;
  }
  return {};
}

fs::path secure_unit_dir() { return env_or("QUELT_SYSTEMD_DIR", "/etc/systemd/system"); }
fs::path secure_program_dir() { return env_or("QUELT_SERVICE_DIR", "/opt/quelt/service"); }

std::string secure_service_unit(const fs::path& program) {
  return "[Unit]\n"
         "Description=Quelt Secure Desktop\n"
         "After=systemd-logind.service\n"
         "StartLimitIntervalSec=86400\n"
         "StartLimitBurst=3\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=\"" +
         program.string() +
         "\" --quelt-service\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

SecureServiceState secure_service_status() {
  auto r = systemctl({"show", "--property=LoadState,ActiveState", kSecureUnitName});
  if (!r || !r->success()) return SecureServiceState::kNotInstalled;
  const std::string& out = r->out;
  if (out.find("LoadState=loaded") == std::string::npos) return SecureServiceState::kNotInstalled;
  return out.find("ActiveState=active\n") != std::string::npos ? SecureServiceState::kRunning
                                                               : SecureServiceState::kStopped;
}

std::string secure_service_status_text(SecureServiceState state) {
  switch (state) {
    case SecureServiceState::kNotInstalled:
      return "The Quelt sign-in screen service isn't installed. Install it (lets viewers see and use\n"
             "the sign-in screen, after a restart too) with:\n  quelt service install\n";
    case SecureServiceState::kStopped: return "The Quelt sign-in screen service is installed but not running.\n";
    case SecureServiceState::kRunning: return "The Quelt sign-in screen service is installed and running.\n";
  }
  return {};
}

Result<void> secure_service_command(const std::string& action, bool remove_host_rule,
                                    const std::optional<std::string>& firewall_scope, const fs::path& program,
                                    const SecurePrint& print, const SecureFirewall& firewall) {
  if (action == "status") {
    print(secure_service_status_text(secure_service_status()));
    return {};
  }
  if (action != "install" && action != "uninstall") return make_error("unknown action " + action);
  if (::geteuid() != 0) {
    std::vector<std::string> args = {action};
    if (action == "install") {
      // The elevated run doesn't read this user's settings: it is told the scope they imply.
      std::optional<std::string> scope = firewall_scope;
      if (!scope) {
        if (auto from_bind = firewall_scope_from_bind()) {
          scope = std::string(firewall_scope_word(*from_bind));
        } else if (!firewall_scope_parse(firewall_scope_load())) {
          print("Couldn't read the saved listen address, so no firewall rule was added.\n");
        }
      }
      if (scope) args.insert(args.end(), {"--firewall-scope", *scope});
    }
    if (action == "uninstall" && remove_host_rule) args.push_back("--remove-host-rule");
    return elevate(program, std::move(args));
  }
  return action == "install" ? install(program, firewall_scope, print, firewall)
                             : uninstall(program, remove_host_rule, print, firewall);
}

// The administrator's part: the service and the rule, else the saved scope.
void uninstall_roots_part(const UninstallEverything& u) {
  const bool service = secure_service_status() != SecureServiceState::kNotInstalled;
  auto fw = open_firewall(u.firewall);
  const bool rule = fw && firewall_rule_present(fw->list(), u.program).value_or(false);
  if (service || rule) {
    auto removed = secure_service_command(
        "uninstall", true, std::nullopt, u.program, [](std::string_view) {}, u.firewall);
    if (!removed) {
      u.err(std::string("The sign-in screen ") +
            (u.machine_install ? "service and firewall rule" : "service, firewall rule, and saved firewall scope") +
            " weren't removed (" + removed.message() + "). Remove the service later with: quelt service uninstall\n");
    }
    return;
  }
  if (u.machine_install) return;  // the saved scope is that install's
  if (::geteuid() == 0) {
    if (auto d = firewall_scope_delete(); !d) u.err(d.message() + "\n");
  } else if (firewall_scope_load()) {
    u.err("The saved firewall scope wasn't removed. That needs administrator.\n");
  }
}

}  // namespace quelt

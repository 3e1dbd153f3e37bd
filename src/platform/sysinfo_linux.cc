#include "platform/sysinfo.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "base/atomic_file.h"
#include "base/change_bell.h"
#include "base/percent.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "paths/paths.h"
#include "platform/process.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

std::string read_small(const fs::path& path) {
  auto r = read_file(path);
  return r.bytes ? *r.bytes : std::string();
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::string collapse_spaces(std::string_view s) {
  std::string out;
  for (auto piece : text::split_any(s, " \t\r\n\v\f")) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

constexpr std::string_view kNetworkMessage = "files on a network drive can't go to the Trash";

bool on_network_fs(const fs::path& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x73757245:  // Coda
    case 0x01021997:  // 9p
    case 0x65735546:  // FUSE (sshfs and friends)
      return true;
    default: return false;
  }
}

Error recycle_error(int err) { return make_error("couldn't move it to the Trash (error " + std::to_string(err) + ")"); }

// The trash folder for a file: the user's own on the same file system, else
// `.Trash-<uid>` at the top of the file's file system.
fs::path trash_dir_for(const fs::path& file, dev_t file_dev) {
  fs::path home_trash = local_app_data_dir() / "Trash";
  std::error_code ec;
  fs::create_directories(home_trash, ec);
  struct stat st {};
  if (::stat(home_trash.c_str(), &st) == 0 && st.st_dev == file_dev) return home_trash;
  fs::path top = file.parent_path();
  for (;;) {
    fs::path up = top.parent_path();
    struct stat ust {};
    if (up == top || ::stat(up.c_str(), &ust) != 0 || ust.st_dev != file_dev) break;
    top = up;
  }
  return top / (".Trash-" + std::to_string(::getuid()));
}

}  // namespace

namespace {

std::optional<std::string> kernel_host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name = trimmed(buf);
  if (name.empty() || !text::utf8_valid(name)) return std::nullopt;
  return name;
}

std::optional<std::string> etc_host_name() {
  std::string etc = trimmed(read_small("/etc/hostname"));
  if (etc.empty() || !text::utf8_valid(etc)) return std::nullopt;
  return etc;
}

}  // namespace

std::optional<std::string> sysinfo_computer_name_watched() {
  static std::mutex mu;
  static BellWatch watch(UniqueFd(::open("/proc/sys/kernel/hostname", O_RDONLY | O_CLOEXEC)), EPOLLPRI);
  static std::optional<std::string> kept;
  std::lock_guard lock(mu);
  if (!watch.rang() && kept) return kept;
  kept = kernel_host_name();
  return kept ? kept : etc_host_name();
}

std::optional<std::string> sysinfo_computer_name() {
  if (auto name = kernel_host_name()) return name;
  return etc_host_name();
}

std::string sysinfo_display_name_from(const std::optional<std::string>& system_name) {
  if (system_name) return *system_name;
  if (const char* h = std::getenv("HOSTNAME"); h && *h) return h;
  return "this computer";
}

std::string sysinfo_display_name() { return sysinfo_display_name_from(sysinfo_computer_name()); }

std::pair<uint32_t, uint32_t> sysinfo_disk_space() {
  struct statvfs st {};
  if (::statvfs("/", &st) != 0) return {0, 0};
  auto gib = [&](uint64_t blocks) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(blocks) * st.f_frsize) >> 30);
  };
  return {gib(st.f_blocks), gib(st.f_bavail)};
}

std::string sysinfo_machine_model() {
  const fs::path dmi = "/sys/class/dmi/id";
  return fleet_model_name(trimmed(read_small(dmi / "sys_vendor")), trimmed(read_small(dmi / "product_name")),
                          trimmed(read_small(dmi / "product_version")));
}

std::string sysinfo_cpu_name() { return sysinfo_detail::cpu_name_from(read_small("/proc/cpuinfo")); }

std::optional<bool> sysinfo_firewall_state() { return sysinfo_detail::firewall_state_from_tools(); }

std::optional<bool> sysinfo_bitlocker_state() {
  return sysinfo_detail::root_encrypted(read_small("/proc/self/mountinfo"), "/sys/dev/block");
}

std::optional<std::string> local_time_text(uint64_t unix_seconds) {
  if (unix_seconds > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  time_t t = static_cast<time_t>(unix_seconds);
  ::tzset();
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min);
  return std::string(buf);
}

Result<void> files_recycle(const std::string& path_text) {
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(path_text), ec).lexically_normal();
  if (ec) return recycle_error(ec.value());
  if (path.has_filename() == false) path = path.parent_path();
  UniqueFd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return recycle_error(errno);
  return files_recycle_at(dir.get(), path.filename().string(), path.string());
}

Result<void> files_recycle_at(int dir_fd, const std::string& name, const std::string& path_text) {
  const fs::path path(path_text);
  if (on_network_fs(path.parent_path())) return make_error(std::string(kNetworkMessage));
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return recycle_error(errno);

  fs::path trash = trash_dir_for(path, st.st_dev);
  fs::path files = trash / "files", info = trash / "info";
  if (auto made = create_dirs(files, 0700); !made) return recycle_error(EACCES);
  if (auto made = create_dirs(info, 0700); !made) return recycle_error(EACCES);

  // The info file is created first and exclusively: it reserves the name.
  std::string base = path.filename().string();
  for (int n = 1; n < 10000; ++n) {
    std::string trashed = n == 1 ? base : base + "." + std::to_string(n);
    fs::path info_file = info / (trashed + ".trashinfo");
    UniqueFd fd(::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return recycle_error(errno);
    }
    char when[32];
    time_t now = std::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string body =
        "[Trash Info]\nPath=" + text::percent_encode_keeping(path.string(), "/") + "\nDeletionDate=" + when + "\n";
    bool wrote = ::write(fd.get(), body.data(), body.size()) == static_cast<ssize_t>(body.size());
    fd.reset();
    // The entry is moved from the folder already open, never through a
    // path that could have been swapped for a link meanwhile.
    if (wrote && ::renameat(dir_fd, name.c_str(), AT_FDCWD, (files / trashed).c_str()) == 0) return {};
    int err = wrote ? errno : EIO;
    ::unlink(info_file.c_str());
    return recycle_error(err);
  }
  return recycle_error(EEXIST);
}

bool machine_model(std::string_view text) {
  std::string t = text::ascii_lower(text::trim(text));
  if (t.empty() || t == "default string") return false;
  for (std::string_view bad : {"o.e.m", "system product name", "system version"}) {
    if (t.find(bad) != std::string::npos) return false;
  }
  return true;
}

std::string fleet_model_name(std::string_view manufacturer, std::string_view product, std::string_view version) {
  bool lenovo = text::ascii_lower(text::trim(manufacturer)) == "lenovo";
  std::string_view chosen = lenovo && machine_model(version) ? version : product;
  return machine_model(chosen) ? std::string(text::trim(chosen)) : std::string();
}

std::string windows_version() {
  std::string release = read_small("/etc/os-release");
  if (release.empty()) release = read_small("/usr/lib/os-release");
  struct utsname u {};
  std::string kernel = ::uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : "Linux";
  return sysinfo_detail::os_version_from(release, kernel);
}

std::optional<fs::path> dir_exists(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*path, ec)) return std::nullopt;
  return path;
}

namespace sysinfo_detail {

std::string os_version_from(std::string_view os_release, std::string_view kernel_fallback) {
  std::map<std::string, std::string> vars;
  std::istringstream in{std::string(os_release)};
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string value = trimmed(std::string_view(line).substr(eq + 1));
    // Values may be quoted; backslash escapes only matter inside quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      std::string unq;
      for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        unq += value[i];
      }
      value = unq;
    }
    vars[trimmed(std::string_view(line).substr(0, eq))] = value;
  }
  if (!vars["PRETTY_NAME"].empty()) return vars["PRETTY_NAME"];
  if (!vars["NAME"].empty()) return vars["VERSION"].empty() ? vars["NAME"] : vars["NAME"] + " " + vars["VERSION"];
  return std::string(kernel_fallback);
}

std::string cpu_name_from(std::string_view cpuinfo) {
  // x86 names it "model name"; many ARM kernels only "Hardware" or "Processor".
  std::string fallback;
  std::istringstream in{std::string(cpuinfo)};
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = trimmed(std::string_view(line).substr(0, colon));
    std::string value = collapse_spaces(std::string_view(line).substr(colon + 1));
    if (key == "model name" && !value.empty()) return value;
    if ((key == "Hardware" || key == "Processor") && fallback.empty()) fallback = value;
  }
  return fallback;
}

std::optional<bool> root_encrypted(std::string_view mountinfo, const fs::path& sys_dev_block) {
  // The last mount on "/" is the one in effect.
  std::string dev;
  std::istringstream in{std::string(mountinfo)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majmin, root, point;
    if (fields >> id >> parent >> majmin >> root >> point && point == "/") dev = majmin;
  }
  if (dev.empty() || dev.rfind("0:", 0) == 0) return std::nullopt;  // no block device (overlay, tmpfs, ...)

  std::function<std::optional<bool>(const std::string&, int)> walk = [&](const std::string& d,
                                                                         int depth) -> std::optional<bool> {
    fs::path node = sys_dev_block / d;
    std::error_code ec;
    if (depth > 16 || !fs::exists(node, ec)) return std::nullopt;
    if (read_small(node / "dm/uuid").rfind("CRYPT-", 0) == 0) return true;
    for (auto it = fs::directory_iterator(node / "slaves", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      std::string slave = trimmed(read_small(it->path() / "dev"));
      if (!slave.empty() && walk(slave, depth + 1) == true) return true;
    }
    return false;
  };
  return walk(dev, 0);
}

std::optional<bool> firewall_state_from_tools() {
  using namespace std::chrono_literals;
  ProcessCommand firewalld;
  firewalld.program = "firewall-cmd";
  firewalld.args = {"--state"};
  firewalld.timeout = 10s;
  if (auto r = process_run(firewalld); r && !r->timed_out) {
    std::string out = trimmed(r->out + r->err);
    if (out == "running") return true;
    if (out == "not running") return false;
  }
  ProcessCommand ufw;
  ufw.program = "ufw";
  ufw.args = {"status"};
  ufw.timeout = 10s;
  if (auto r = process_run(ufw); r && r->success()) {
    std::string first = trimmed(r->out.substr(0, r->out.find('\n')));
    if (first == "Status: active") return true;
    if (first == "Status: inactive") return false;
  }
  return std::nullopt;
}

}  // namespace sysinfo_detail

}  // namespace quelt

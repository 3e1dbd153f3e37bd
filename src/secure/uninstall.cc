// The full uninstall's own files: only what the install listed and the
// files Quelt writes under the home, each by name, then the folders Quelt
// made once they are empty. Nothing is removed by folder: a list damaged or
// written by hand, or a data folder that is the home itself, removes no one
// else's files.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "paths/program_library.h"
#include "secure/install.h"

namespace quelt {
namespace fs = std::filesystem;

namespace {

// `p` names something strictly inside the folder `root`, both absolute and
// taken as written (no "..", nothing but the root itself).
bool lies_inside(const fs::path& p, const fs::path& root) {
  if (!p.is_absolute() || !root.is_absolute()) return false;
  const fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

fs::file_type type_of(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type();
}

bool file_or_link(const fs::path& p) {
  const auto t = type_of(p);
  return t == fs::file_type::regular || t == fs::file_type::symlink;
}

// What the install listed in share/quelt/installed-files: the regular files
// and links inside the prefix; any other line is said and left. An install
// without the list has its programs and the host's library.
void listed_files(const fs::path& prefix, UninstallPlan& plan) {
  const fs::path list = prefix / "share" / "quelt" / "installed-files";
  auto listed = read_file(list);
  if (!listed.bytes) {
    const std::string library = "lib/quelt/" + std::string(kHostLibrary);
    for (const std::string& f :
         {std::string("bin/quelt"), std::string("bin/quelt-host"), std::string("bin/queltw"), library})
      if (file_or_link(prefix / f)) plan.files.push_back(prefix / f);
    return;
  }
  for (std::string_view line : text::split_any(*listed.bytes, "\n")) {
    const std::string entry(text::trim(line));
    if (entry.empty()) continue;
    const fs::path relative = fs::path(entry).lexically_normal();
    const fs::path p = prefix / relative;
    const bool inside = !relative.is_absolute() && lies_inside(p, prefix);
    const auto type = inside ? type_of(p) : fs::file_type::none;
    if (inside && (type == fs::file_type::regular || type == fs::file_type::symlink)) {
      plan.files.push_back(p);
    } else if (!inside) {
      plan.said.push_back(list.string() + " names " + entry + ", outside " + prefix.string() + ": left as it is.");
    } else if (type != fs::file_type::not_found) {
      plan.said.push_back(list.string() + " names " + entry + ", which is no file: left as it is.");
    }
  }
}

// Every folder under `top` (itself last), deepest first, not through links.
void folders_of(const fs::path& top, std::vector<fs::path>& out) {
  if (type_of(top) != fs::file_type::directory) return;
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  out.insert(out.end(), found.begin(), found.end());
  out.push_back(top);
}

// Quelt's logs in its own logs folder, by name: "host.log", "host.1.log".
void log_files(const fs::path& logs, UninstallPlan& plan) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logs, ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".log") && file_or_link(e.path())) plan.files.push_back(e.path());
  }
}

void plan_home(UninstallPlan& plan) {
  const fs::path home = home_dir();
  if (home.empty()) return;
  auto in_home = [&](const fs::path& p) { return lies_inside(p, home); };
  if (const fs::path data = local_app_data_dir(); !data.empty()) {
    const fs::path ours = data / "quelt";
    for (const char* f : {"icon.png", "agent"})
      if (in_home(ours / f) && file_or_link(ours / f)) plan.files.push_back(ours / f);
    if (in_home(ours)) plan.folders.push_back(ours);
  }
  const fs::path logs = host_log_dir();
  if (in_home(logs)) {
    log_files(logs, plan);
    plan.folders.push_back(logs);
    plan.folders.push_back(logs.parent_path());
  }
  // What `app --install` put in the desktop's list of applications.
  for (const fs::path& p : {menu_entry_user_path(), menu_icon_user_path()})
    if (in_home(p) && file_or_link(p)) plan.files.push_back(p);
}

// The hosts and supervisors of this install still running, by their
// program file; the command itself is no host.
std::vector<pid_t> running_of(const std::set<fs::path>& programs) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    std::error_code lec;
    std::string exe = fs::read_symlink(e.path() / "exe", lec).string();
    if (lec) continue;
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    if (!programs.contains(fs::path(exe))) continue;
    // A command (`quelt status`, `quelt app`) names a word first; a host
    // and the supervisor only options.
    const std::string cmdline = read_file(e.path() / "cmdline").bytes.value_or("");
    const size_t first = cmdline.find('\0');
    const std::string arg =
        first == std::string::npos ? "" : cmdline.substr(first + 1, cmdline.find('\0', first + 1) - first - 1);
    const bool supervisor = fs::path(exe).filename() == "queltw";
    if (supervisor || arg.empty() || arg[0] == '-') out.push_back(pid);
  }
  return out;
}

// Asked to stop, as the launcher's own stop does; what still runs after a
// while is said with what to do.
void stop_running(const fs::path& prefix, const UninstallPlan& plan, const SecurePrint& err) {
  std::set<fs::path> programs;
  for (const fs::path& f : plan.files) {
    std::error_code ec;
    if (f.parent_path() == prefix / "bin" && type_of(f) == fs::file_type::regular)
      programs.insert(fs::canonical(f, ec));
  }
  if (programs.empty()) return;
  auto running = running_of(programs);
  for (pid_t pid : running) ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!running.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::erase_if(running, [](pid_t pid) {
      return ::kill(pid, 0) != 0 ||
             read_file("/proc/" + std::to_string(pid) + "/stat").bytes.value_or("").find(") Z ") != std::string::npos;
    });
  }
  for (pid_t pid : running) {
    const std::string n = std::to_string(pid);
    err("A Quelt host of this install still runs (pid " + n + ") from the removed program; stop it with: kill " + n +
        "\n");
  }
}

}  // namespace

UninstallPlan user_install_plan(const fs::path& program) {
  UninstallPlan plan;
  // The prefix of the running program's own layout, wherever it was put;
  // a build tree's program has none.
  const auto prefix = installed_root(program);
  if (!prefix) return plan;
  plan.prefix = *prefix;
  listed_files(*prefix, plan);
  // An earlier install kept the program's debug file in bin/.debug.
  if (file_or_link(*prefix / "bin/.debug/quelt.debug")) plan.files.push_back(*prefix / "bin/.debug/quelt.debug");
  // The folders Quelt alone makes in the prefix; shared ones (bin, share/man)
  // stay whatever they hold.
  for (const char* ours : {"lib/quelt", "share/quelt", "share/doc/quelt"}) folders_of(*prefix / ours, plan.folders);
  plan_home(plan);
  return plan;
}

std::vector<fs::path> user_install_leftovers(const fs::path& program) {
  UninstallPlan plan = user_install_plan(program);
  plan.files.insert(plan.files.end(), plan.folders.begin(), plan.folders.end());
  return plan.files;
}

std::vector<std::string> user_install_kept(const fs::path& program) {
  if (!installed_root(program)) return {};
  if (home_dir().empty()) {
    return {
        "HOME isn't an absolute path, so only the program's own files were removed. Its data, logs and menu "
        "entry under your home folder stay: delete ~/.local/share/quelt, ~/.local/state/quelt and "
        "~/.local/share/applications/quelt.desktop by hand."};
  }
  std::vector<std::string> kept;
  const fs::path home = home_dir();
  const fs::path data = local_app_data_dir();
  for (const fs::path& p : {data.empty() ? fs::path() : data / "quelt", host_log_dir().parent_path(),
                            menu_entry_user_path(), menu_icon_user_path()}) {
    if (p.empty() || lies_inside(p, home) || type_of(p) == fs::file_type::not_found) continue;
    kept.push_back(p.string() + " stays: it is outside your home folder; delete it by hand if it is Quelt's.");
  }
  return kept;
}

Result<void> uninstall_everything_check(const fs::path& program) {
  const UninstallPlan plan = user_install_plan(program);
  std::set<fs::path> folders;
  for (const fs::path& f : plan.files) folders.insert(f.parent_path());
  for (const fs::path& folder : folders) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) continue;
    const int err = errno;
    struct stat st {};
    const fs::path owned = lies_inside(folder, plan.prefix) ? plan.prefix : folder;
    if (::stat(owned.c_str(), &st) == 0 && st.st_uid == 0 && ::geteuid() != 0) {
      return make_error(owned.string() + " belongs to root: run `sudo " + program.string() +
                        " uninstall --everything`");
    }
    return make_error("Quelt's files in " + folder.string() + " can't be removed (" + std::strerror(err) +
                      "); nothing was removed");
  }
  return {};
}

Result<void> uninstall_everything(const UninstallEverything& u) {
  uninstall_roots_part(u);
  const UninstallPlan plan = user_install_plan(u.program);
  // Told after the removal, but known before it: the program's layout goes.
  const std::vector<std::string> kept = user_install_kept(u.program);
  stop_running(plan.prefix, plan, u.err);
  // A per-user install's files go at once: the running program's file may be
  // deleted under it, and its settings stay.
  for (const fs::path& p : plan.files) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) return make_error("couldn't remove " + p.string() + " (" + ec.message() + "); delete it by hand");
  }
  for (const std::string& line : plan.said) u.err(line + "\n");
  for (const fs::path& folder : plan.folders) {
    std::error_code ec;
    if (type_of(folder) != fs::file_type::directory || fs::remove(folder, ec) || !ec) continue;
    // Only a folder still holding something else than ours stays.
    if (fs::is_empty(folder, ec) || ec) continue;
    const bool under_ours = std::any_of(plan.folders.begin(), plan.folders.end(), [&](const fs::path& f) {
      return f != folder && lies_inside(f, folder) && type_of(f) == fs::file_type::directory;
    });
    if (!under_ours) u.err(folder.string() + " stays: it holds files that aren't Quelt's.\n");
  }
  for (const std::string& line : kept) u.err(line + "\n");
  return {};
}

}  // namespace quelt

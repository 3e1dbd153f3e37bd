#include "paths/paths.h"
#include "paths/program_library.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "base/atomic_file.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return fs::path(v);
}

// A home or base folder counts only when set to an absolute path: a relative
// one (HOME=., or none under cron or env -i) would put the program's folders,
// and what uninstall removes, under whatever folder it was started from.
std::optional<fs::path> absolute(const char* name) {
  auto v = env(name);
  if (!v || v->empty() || !v->is_absolute()) return std::nullopt;
  return v;
}

std::optional<fs::path> xdg(const char* name) { return absolute(name); }

std::optional<fs::path> home_env() { return absolute("HOME"); }

}  // namespace

fs::path config_dir() {
  if (auto v = env("QUELT_CONFIG_DIR")) return *v;
  if (auto v = absolute("APPDATA")) return *v / "Quelt";
  if (auto v = absolute("USERPROFILE")) return *v / ".config/quelt";
  if (auto v = xdg("XDG_CONFIG_HOME")) return *v / "quelt";
  if (auto v = home_env()) return *v / ".config/quelt";
  return fs::path(".config/quelt");
}

std::optional<std::string> config_dir_problem() {
  if (config_dir().is_absolute()) return std::nullopt;
  return std::string(
      "Quelt has no folder for its settings here: HOME isn't set to an absolute path (set HOME, or QUELT_CONFIG_DIR "
      "to the folder to use)");
}

fs::path token_file_path() { return config_dir() / "token"; }

fs::path support_lock_path(uint32_t pid) { return config_dir() / ("support-" + std::to_string(pid) + ".lock"); }

fs::path home_dir() {
  if (auto v = absolute("USERPROFILE")) return *v;
  if (auto v = home_env()) return *v;
  return {};
}

namespace {

fs::path env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? fs::path(v) : fs::path(fallback);
}

}  // namespace

fs::path machine_config_dir() { return env_or("QUELT_MACHINE_DIR", "/etc/quelt"); }

std::optional<fs::path> machine_install_dir(const fs::path& file) {
  auto read = read_file(file);
  if (!read.bytes) return std::nullopt;
  std::string text = *read.bytes;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  const fs::path dir(text);
  std::error_code ec;
  if (!fs::is_regular_file(dir / "bin" / "queltw", ec)) return std::nullopt;
  return dir;
}

fs::path machine_log_dir() { return env_or("QUELT_MACHINE_LOG_DIR", "/var/log/quelt"); }

fs::path local_app_data_dir() {
  if (auto v = absolute("LOCALAPPDATA")) return *v;
  if (auto v = xdg("XDG_DATA_HOME")) return *v;
  if (auto v = home_env()) return *v / ".local/share";
  return {};
}

namespace {

fs::path xdg_data_home() {
  if (auto v = xdg("XDG_DATA_HOME")) return *v;
  const fs::path home = home_dir();
  return home.empty() ? fs::path() : home / ".local" / "share";
}

fs::path under_data_home(const fs::path& relative) {
  const fs::path base = xdg_data_home();
  return base.empty() ? fs::path() : base / relative;
}

}  // namespace

fs::path menu_entry_user_path() { return under_data_home("applications/quelt.desktop"); }

fs::path privacy_marker_path() { return config_dir() / "privacy-restore.json"; }

fs::path menu_icon_user_path() { return under_data_home("icons/hicolor/512x512/apps/quelt.png"); }

fs::path host_log_dir() {
  if (auto v = absolute("LOCALAPPDATA")) return *v / "Quelt" / "Logs";
  if (auto v = xdg("XDG_STATE_HOME")) return *v / "quelt" / "logs";
  if (auto v = home_env()) return *v / ".local/state" / "quelt" / "logs";
  return config_dir() / "logs";
}

// Without dots or a trailing separator: the path appears in the log.
fs::path source_root() { return fs::path(QUELT_SOURCE_PACKAGE_DIR "/../..").lexically_normal().parent_path(); }

std::optional<fs::path> installed_root(const fs::path& program) {
  std::error_code ec;
  fs::path canonical = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  fs::path bin = canonical.parent_path();
  if (bin.empty() || bin == canonical) return std::nullopt;
  fs::path root = bin.parent_path();
  if (root.empty() || root == bin) return std::nullopt;  // program in the root folder
  if (!fs::is_regular_file(root / "lib" / "quelt" / kHostLibrary, ec)) return std::nullopt;
  // A build tree lays its programs out the same way, beside its cache.
  if (fs::exists(root / "CMakeCache.txt", ec)) return std::nullopt;
  return root;
}

std::optional<fs::path> installed_web_dir(const fs::path& program) {
  auto root = installed_root(program);
  if (!root) return std::nullopt;
  std::error_code ec;
  fs::path web = *root / "share/quelt/web";
  if (!fs::is_directory(web, ec)) return std::nullopt;
  return web;
}

fs::path program_library_path(std::string_view file, const fs::path& program) {
  std::error_code ec;
  const auto self = program.empty() ? fs::read_symlink("/proc/self/exe", ec) : program;
  const auto bin = ec ? fs::current_path(ec) : self.parent_path();
  return (bin.parent_path() / "lib" / "quelt" / file).lexically_normal();
}

InstallDirs install_dirs_default(const std::optional<fs::path>& web_dir, const std::optional<fs::path>& log_dir) {
  // Installed, the program never uses its checkout, which may be gone,
  // read-only or another user's.
  std::optional<fs::path> installed = installed_root("/proc/self/exe");
  InstallDirs out;
  out.web_dir = web_dir ? *web_dir : installed ? *installed / "share/quelt/web" : source_root() / "web";
  out.log_dir = log_dir ? *log_dir : installed ? host_log_dir() : source_root() / "logs";
  return out;
}

}  // namespace quelt

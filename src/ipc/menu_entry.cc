#include "ipc/menu_entry.h"

#include <cstdlib>
#include <string_view>

#include <spdlog/spdlog.h>

#include "base/atomic_file.h"
#include "base/version.h"
#include "ipc/launcher.h"
#include "paths/paths.h"
#include "platform/app_icon.h"
#include "platform/process.h"

namespace quelt::ipc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDescription = "Quelt: your computer, in any browser";
constexpr std::string_view kSite = "https://quelt.example.net";
constexpr std::string_view kNoDataHome =
    "add Quelt to Installed apps: HOME isn't an absolute path, so there is no folder for the entry";

// A string value of the entry: its escapes for the backslash and the
// characters that would end the line, so a folder's name stays one value.
std::string desktop_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Other users' desktops read the entry and the icon only through this
// user's own session, but the folders are the shared XDG ones.
AtomicWriteOptions readable() {
  AtomicWriteOptions o;
  o.mode = 0644;
  o.dir_mode = 0755;
  return o;
}

}  // namespace

std::string menu_entry_text(const fs::path& launcher, const fs::path& program, const fs::path& icon) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=Quelt\n"
         "Comment=" +
         std::string(kDescription) +
         "\n"
         "Exec=" +
         desktop_quoted(launcher.string()) +
         " app\n"
         "Path=" +
         desktop_string(launcher.parent_path().string()) +
         "\n"
         "Icon=" +
         desktop_string(icon.string()) +
         "\n"
         "Terminal=false\n"
         "Categories=Network;RemoteAccess;\n"
         "X-Quelt-Version=" +
         std::string(kVersion) +
         "\n"
         "X-Quelt-Publisher=Quelt\n"
         "X-Quelt-Site=" +
         std::string(kSite) +
         "\n"
         "Actions=uninstall;\n"
         "\n"
         "[Desktop Action uninstall]\n"
         "Name=Uninstall Quelt\n"
         "Exec=" +
         desktop_quoted(program.string()) + " uninstall --everything\n";
}

Result<fs::path> shortcut_create_start_menu() {
  if (launcher_machine_exe()) {
    std::error_code ec;
    fs::remove(menu_entry_user_path(), ec);
    return fs::path(kMenuEntryMachinePath);
  }
  auto launcher = launcher_exe_path();
  if (!launcher) return launcher.error();
  if (menu_entry_user_path().empty()) return make_error(std::string(kNoDataHome));
  if (auto icon = write_file_atomic(menu_icon_user_path(), app_icon_png(), readable()); !icon) return icon.error();
  if (auto entry = installed_apps_entry_write(*launcher); !entry) return entry.error();
  return menu_entry_user_path();
}

Result<void> installed_apps_entry_write(const fs::path& launcher) {
  if (launcher_machine_exe()) return {};
  if (menu_entry_user_path().empty()) return make_error(std::string(kNoDataHome));
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("can't find this program's own path: " + ec.message());
  auto written =
      write_file_atomic(menu_entry_user_path(), menu_entry_text(launcher, self, menu_icon_user_path()), readable());
  if (!written) return make_error("add Quelt to Installed apps: " + written.message());
  return {};
}

void menu_entry_remove() {
  if (menu_entry_user_path().empty()) return;
  std::error_code ec;
  fs::remove(menu_entry_user_path(), ec);
  fs::remove(menu_icon_user_path(), ec);
}

void app_open_from_tray() {
  auto launcher = launcher_exe_path();
  if (!launcher) {
    spdlog::warn("open the app: {}", launcher.message());
    return;
  }
  (void)process_start_detached(*launcher, {"app"});
}

}  // namespace quelt::ipc

// The configuration folder and the other standard folders. Nothing here
// touches the file system except the installed-copy probes; nothing is cached,
// so a change of QUELT_CONFIG_DIR earlier in the process is seen by every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quelt {

// QUELT_CONFIG_DIR when present (even empty); else `Quelt` under APPDATA; else
// `.config/quelt` under USERPROFILE; else, on this platform, `quelt` under
// XDG_CONFIG_HOME, then `.config/quelt` under HOME; else the relative
// `.config/quelt`.
std::filesystem::path config_dir();
// Why the program has nowhere to keep its files, or none: without an
// absolute configuration folder (no absolute HOME, XDG_CONFIG_HOME or
// QUELT_CONFIG_DIR, as under env -i) they would land in whatever folder it
// was started from.
std::optional<std::string> config_dir_problem();
// The environment variables config_dir() reads, for callers that keep what
// they built from it until one of them reads differently.
inline constexpr const char* kConfigDirEnv[] = {"QUELT_CONFIG_DIR", "APPDATA", "USERPROFILE", "XDG_CONFIG_HOME",
                                                "HOME"};

// `token` in the configuration folder.
std::filesystem::path token_file_path();

// `support-<pid>.lock` in the configuration folder; nothing is created.
std::filesystem::path support_lock_path(uint32_t pid);

// USERPROFILE when present, else HOME, else the empty path.
std::filesystem::path home_dir();

// LOCALAPPDATA when present, else XDG_DATA_HOME, else `.local/share` under
// HOME, else the empty path.
std::filesystem::path local_app_data_dir();
// The desktop's list of applications for this user: `applications/quelt.desktop`
// under XDG_DATA_HOME (else ~/.local/share), and the icon it names,
// `icons/hicolor/512x512/apps/quelt.png` under the same folder.
std::filesystem::path menu_entry_user_path();
std::filesystem::path menu_icon_user_path();
// `privacy-restore.json` in the configuration folder: the displays' own
// gamma while the privacy screen is up, for whoever puts it back.
std::filesystem::path privacy_marker_path();

// `Quelt/Logs` under LOCALAPPDATA when present; else `quelt/logs` under
// XDG_STATE_HOME, else under `.local/state` in HOME; else `logs` in the
// configuration folder.
std::filesystem::path host_log_dir();

// The machine-wide folder (an install's folder, the saved firewall scope):
// QUELT_MACHINE_DIR when set, else /etc/quelt.
std::filesystem::path machine_config_dir();
// The folder of a machine-wide install, as `file` (`install-dir` in the
// machine folder) names it, when it holds `bin/queltw`.
std::optional<std::filesystem::path> machine_install_dir(const std::filesystem::path& file);
// The machine-wide log folder (firewall.log): QUELT_MACHINE_LOG_DIR when
// set, else /var/log/quelt.
std::filesystem::path machine_log_dir();

struct InstallDirs {
  std::filesystem::path web_dir;
  std::filesystem::path log_dir;
};

// Web-client and log folders of the host: given values unchanged; otherwise,
// for an installed program, `share/quelt/web` of its prefix and the per-user
// log folder, or `web` and `logs` in the source tree.
InstallDirs install_dirs_default(const std::optional<std::filesystem::path>& web_dir,
                                 const std::optional<std::filesystem::path>& log_dir);

// The prefix of an installed program: the folder above its own (its link
// followed) holding `lib/quelt/libquelt-host.so`, as the install lays it out
// (`bin/`, or the service's copy in `service/`); nothing for a build tree's
// program, whose folder lies beside the build's cache.
std::optional<std::filesystem::path> installed_root(const std::filesystem::path& program);
// That prefix's `share/quelt/web`, when the folder is there.
std::optional<std::filesystem::path> installed_web_dir(const std::filesystem::path& program);

// Root of the source tree this program was built from.
std::filesystem::path source_root();

}  // namespace quelt

// Facts about this computer for reports and texts, read from the kernel and
// the usual system files. Blocking calls for worker threads; none but the
// watched name keeps state and none reports its failures except the moves to
// the trash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace quelt {

// The kernel's host name, else /etc/hostname; none when both are empty.
std::optional<std::string> sysinfo_computer_name();
// The same for callers that ask at every request: the kernel's name is asked
// again only once its hostname file (which signals each change to its
// pollers) may have told of a change; a name from /etc/hostname isn't kept.
std::optional<std::string> sysinfo_computer_name_watched();

// The name people see for the computer: `system_name`, else $HOSTNAME, else "this computer".
std::string sysinfo_display_name_from(const std::optional<std::string>& system_name);
// The same of sysinfo_computer_name().
std::string sysinfo_display_name();

// (total, free to this user) of the root file system in whole GiB; (0, 0)
// on failure.
std::pair<uint32_t, uint32_t> sysinfo_disk_space();

// The model from the firmware's system vendor, product name and version
// (/sys/class/dmi/id), chosen by fleet_model_name; possibly empty.
std::string sysinfo_machine_model();

// The processor's name from /proc/cpuinfo with white space collapsed;
// possibly empty.
std::string sysinfo_cpu_name();

// Whether a packet filter manager (firewalld, else ufw) says the firewall is
// on; none when neither answers.
std::optional<bool> sysinfo_firewall_state();

// Whether the root file system lies on an encrypted (dm-crypt) device; none
// when it has no block device to look at.
std::optional<bool> sysinfo_bitlocker_state();

// "YYYY-MM-DD HH:MM" in the current local time-zone rules; none when the time
// does not convert.
std::optional<std::string> local_time_text(uint64_t unix_seconds);

// Moves a file or folder to the desktop's trash (the freedesktop.org trash
// of the user, or of the file's own file system), with the information to
// restore it. Files on network file systems are refused.
Result<void> files_recycle(const std::string& path);
// The same for the entry `name` of the open folder `dir_fd`, whose full path
// `path` is what the trash records and where its trash is chosen from.
Result<void> files_recycle_at(int dir_fd, const std::string& name, const std::string& path);

// A model text is meaningful when, trimmed and in ASCII lower case, it is not
// empty and is none of the placeholders firmware vendors leave in.
bool machine_model(std::string_view text);

// Lenovo keeps the marketing name in the version; everyone else in the
// product name. The empty text when the chosen text is not meaningful.
std::string fleet_model_name(std::string_view manufacturer, std::string_view product, std::string_view version);

// The operating system's product text for reports and the home page:
// PRETTY_NAME of os-release ("Debian GNU/Linux 12 (bookworm)"), else its
// NAME and VERSION, else the kernel's name and release.
std::string windows_version();

// The same path when it names an existing folder; none otherwise.
std::optional<std::filesystem::path> dir_exists(const std::optional<std::filesystem::path>& path);

namespace sysinfo_detail {
std::string os_version_from(std::string_view os_release, std::string_view kernel_fallback);
// The parts above that read files, with the files' places given, for tests.
std::string cpu_name_from(std::string_view cpuinfo);
std::optional<bool> root_encrypted(std::string_view mountinfo, const std::filesystem::path& sys_dev_block);
std::optional<bool> firewall_state_from_tools();
}  // namespace sysinfo_detail

}  // namespace quelt

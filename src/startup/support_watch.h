// A quick-support child host ends with the support process that started it:
// when that process goes without ending the session, the child removes its
// own temporary configuration folder and exits.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quelt {

// The parent's id from QUELT_SUPPORT_PARENT: a decimal 32-bit number with at
// most one leading sign; nothing otherwise.
std::optional<int> support_parent_pid(std::string_view text);

// Whether `dir` is a folder a support process made: `quelt-support-*`
// directly under the temporary folder. Only such a folder is ever deleted.
bool support_temp_dir_owned(const std::filesystem::path& dir);

// In a support child host (`support`, from the host's plan) with a parent
// id, a thread that checks every 2 s whether the parent still runs; when it
// is gone: the log line "support: quelt support ended; stopping", the
// configuration folder deleted, exit 0.
void support_watch_parent(bool support);

}  // namespace quelt

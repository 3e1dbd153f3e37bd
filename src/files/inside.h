// Reaching a place under the home root by descriptor: each name below the
// root opened in turn without following links, so that a link swapped in
// after home_path_check is refused instead of followed out of the root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace quelt::files {

// What stopped a walk: a link where the checked path had a folder (or a
// place outside the root), or the system's error.
struct WalkError {
  bool link = false;
  int err = 0;
  // "that's outside your home folder" for a link, else "{failed}: {system text}".
  std::string text(const std::string& failed) const;
};

// The canonical `folder` (the canonical root or below it) as an O_PATH
// descriptor; none with `why` filled when a name is a link, missing or no folder.
std::optional<UniqueFd> open_inside(const std::filesystem::path& canonical_root, const std::filesystem::path& folder,
                                    WalkError& why);

std::string sys_text(int err);

}  // namespace quelt::files

// The desktop's own thumbnails (the freedesktop thumbnail cache under
// $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails): a file manager has
// often drawn one already, of formats this program can't read itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "files/thumbnail.h"

namespace quelt::files {

// "file://" and the absolute path, each byte outside letters, digits,
// "-._~" and "/" written as %XX.
std::string desktop_thumbnail_uri(const std::filesystem::path& file);

// The cached thumbnail of `file`, from the large size then the normal one,
// when its Thumb::URI names the file and its Thumb::MTime is `modified`; a
// stale or foreign one is none.
std::optional<BgraPicture> desktop_thumbnail(const std::filesystem::path& file, uint64_t modified);

}  // namespace quelt::files

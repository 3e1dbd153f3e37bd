// A JPEG photo's picture for its thumbnail, decoded with libjpeg-turbo at
// the smallest of its scales that still covers the thumbnail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "files/thumbnail.h"

namespace quelt::files {

// None for a file that isn't a JPEG it can read, or one past `max_pixels`.
std::optional<BgraPicture> jpeg_picture(std::FILE* file, uint64_t max_pixels);

}  // namespace quelt::files

// The pictures of GIF, TIFF, BMP and WebP files for their thumbnails:
// GIF, TIFF and BMP through the desktop's own loaders (gdk-pixbuf), WebP
// through libwebp, each opened at the first such file. A picture whose
// decoding would take more than kThumbDecodeBytes gets none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "files/thumbnail.h"

namespace quelt::files {

inline constexpr uint64_t kThumbDecodeBytes = 48ull << 20;

enum class OtherFormat { Gif, Tiff, Bmp, Webp };

// The format of a file by its first bytes, when it is one of these.
std::optional<OtherFormat> other_format_of(std::span<const unsigned char> head);

// The picture of the open file `fd` (read from its start; it stays open),
// at most about the thumbnail's size; none when it can't be read or is too
// large to decode within the bound.
std::optional<BgraPicture> other_picture(int fd, OtherFormat format);

}  // namespace quelt::files

// Thumbnails of pictures for the home-folder browser, at most 160 by 160,
// as PNG data URLs, cached in the configuration folder per path and
// modification time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::files {

inline constexpr uint32_t kThumbSide = 160;

// A picture in straight (not premultiplied) BGRA, top row first.
struct BgraPicture {
  std::vector<uint8_t> pixels;
  uint64_t width = 0;
  uint64_t height = 0;
};

// The picture of a file, for its thumbnail, told by its first bytes: PNG
// read with libpng, JPEG with libjpeg-turbo (already scaled down towards
// the thumbnail), GIF, TIFF, BMP and WebP as thumbnail_formats.h says;
// other files, pictures past 64 megapixels and pictures whose decoder
// would need more than its memory bound have none. Two decode at a time.
std::optional<BgraPicture> thumbnail_source(const std::filesystem::path& file);
// The same for a file already open (the descriptor stays open).
std::optional<BgraPicture> thumbnail_source_fd(int fd);

// The thumbnail's PNG of a picture: the picture itself when it fits,
// otherwise shrunk to fit keeping its aspect. "bad thumbnail" for an empty
// or short picture.
Result<std::string> thumbnail_png(const BgraPicture& picture);

// "data:image/png;base64,..." for a picture under the root; none for a
// folder or a file that is no picture; an error for a path that fails the
// checks or a picture that can't be read.
Result<std::optional<std::string>> browse_thumbnail(const std::filesystem::path& root, std::string_view path);

// The cache file's name: 24 hexadecimal characters of the SHA-256 of the
// path, a NUL and the modified seconds, and ".png".
std::string thumbnail_cache_name(const std::filesystem::path& canonical, uint64_t modified);

}  // namespace quelt::files

// A player's artwork, read only from what cannot leak other data: a local
// regular file or a data: URL, at most 2,000,000 bytes, and only when the
// bytes are a PNG, JPEG, GIF or WebP picture. No URL is fetched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::media {

inline constexpr size_t kArtworkMaxBytes = 2'000'000;

struct Artwork {
  std::string bytes;
  std::string type;  // from the bytes: "image/png", "image/jpeg", "image/gif", "image/webp"
};

// The picture type its first bytes show; none for anything else.
std::optional<std::string> picture_type(std::string_view bytes);
// `mpris:artUrl` read: file:// (percent-encoded path) or data: (base64 or
// percent-encoded); none for other schemes, sizes or contents.
std::optional<Artwork> artwork_read(std::string_view url);

}  // namespace quelt::media

#include "media/artwork.h"

#include <utility>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/percent.h"
#include "base/text.h"

namespace quelt::media {

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> read_file(std::string_view url) {
  std::string_view rest = url.substr(7);  // after "file://"
  // An empty host or "localhost": this computer.
  if (starts_with_ci(rest, "localhost/")) rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  auto path = text::percent_decode(rest);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  // A FIFO named as artwork can't hold the reader.
  auto read = read_regular_file(*path, kArtworkMaxBytes);
  if (!read.bytes || read.bytes->empty()) return std::nullopt;
  return std::move(read.bytes);
}

std::optional<std::string> read_data(std::string_view url) {
  std::string_view rest = url.substr(5);  // after "data:"
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view meta = rest.substr(0, comma), data = rest.substr(comma + 1);
  const bool b64 = meta.size() >= 7 && starts_with_ci(meta.substr(meta.size() - 7), ";base64");
  if (data.size() > base64::encoded_size(kArtworkMaxBytes) * 3) return std::nullopt;
  std::optional<std::string> bytes;
  if (b64) {
    auto text = text::percent_decode(data);
    if (text) bytes = base64::decode_canonical(*text);
  } else {
    bytes = text::percent_decode(data);
  }
  if (!bytes || bytes->empty() || bytes->size() > kArtworkMaxBytes) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> picture_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::optional<Artwork> artwork_read(std::string_view url) {
  std::optional<std::string> bytes;
  if (starts_with_ci(url, "file://")) {
    bytes = read_file(url);
  } else if (starts_with_ci(url, "data:")) {
    bytes = read_data(url);
  }
  if (!bytes) return std::nullopt;
  auto type = picture_type(*bytes);
  if (!type) return std::nullopt;
  return Artwork{std::move(*bytes), std::move(*type)};
}

}  // namespace quelt::media

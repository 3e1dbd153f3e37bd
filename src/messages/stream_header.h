// One-way streams between host and viewer: the kind byte, the header's
// length (32-bit little-endian), the header's JSON, then the payload. The
// heads: `Header` before clipboard content from the host, and from browsers;
// `ClipboardUploadHeader` before clipboard content from the program's own
// viewer; `FileHeader` before a file, in both directions; `PatchHeader`
// before a picture patch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace quelt::messages {

// The kind byte that opens a one-way stream.
enum class StreamKind : uint8_t {
  kClipboard = 0x43,  // 'C'
  kFile = 0x46,       // 'F'
  kInput = 0x49,      // 'I': input records, no header
  kPatch = 0x50,      // 'P'
};
constexpr uint8_t kind_byte(StreamKind kind) { return static_cast<uint8_t>(kind); }

// A stream's first bytes: the kind, the length of `header` and `header`.
std::vector<uint8_t> stream_head(StreamKind kind, std::string_view header);

struct Header {
  std::string text;
  std::optional<std::string> html;
  std::string mime;            // type of the bytes after the header, e.g. "image/png"
  uint64_t size = 0;           // content bytes after the header
  bool paste = false;          // paste right after taking it
  std::optional<uint32_t> id;  // the request this transfer answers
  bool operator==(const Header&) const = default;
};
QUELT_JSON_DECLARE(Header);

struct FileHeader {
  std::string name;
  uint64_t size = 0;
  std::optional<std::string> dir;  // folder on the receiving side
  bool streamed = false;
  // `name` is a folder to make, empty, with no bytes after the header: how a
  // sent folder's empty folders arrive.
  bool folder = false;
  bool operator==(const FileHeader&) const = default;
};
QUELT_JSON_DECLARE(FileHeader);

// What the program's own viewer sends before clipboard content; the host
// reads it as a `Header`.
struct ClipboardUploadHeader {
  std::string mime;
  uint64_t size = 0;
  std::string text;
  bool paste = false;
  bool operator==(const ClipboardUploadHeader&) const = default;
};
QUELT_JSON_DECLARE(ClipboardUploadHeader);

// A lossless picture of part of a display's frame, in pixels.
struct PatchHeader {
  uint32_t stream = 0;  // the display's video stream
  uint64_t x = 0;
  uint64_t y = 0;
  uint64_t w = 0;
  uint64_t h = 0;
  uint64_t fw = 0;  // the whole frame
  uint64_t fh = 0;
  uint64_t capture_us = 0;
  bool operator==(const PatchHeader&) const = default;
};
QUELT_JSON_DECLARE(PatchHeader);

}  // namespace quelt::messages

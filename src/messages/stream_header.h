// The JSON heads of one-way streams: `Header` before clipboard content and
// `FileHeader` before a file, in both directions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace quelt::messages {

struct Header {
  std::string text;
  std::optional<std::string> html;
  std::string mime;       // type of the bytes after the header, e.g. "image/png"
  uint64_t size = 0;      // content bytes after the header
  bool paste = false;     // paste right after taking it
  std::optional<uint32_t> id;  // the request this transfer answers
  bool operator==(const Header&) const = default;
};
QUELT_JSON_DECLARE(Header);

struct FileHeader {
  std::string name;
  uint64_t size = 0;
  std::optional<std::string> dir;  // folder on the receiving side
  bool streamed = false;
  bool operator==(const FileHeader&) const = default;
};
QUELT_JSON_DECLARE(FileHeader);

}  // namespace quelt::messages

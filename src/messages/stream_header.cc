#include "messages/stream_header.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(Header, QUELT_F(text, defaulted), QUELT_F(html), QUELT_F(mime, defaulted), QUELT_F(size),
                  QUELT_F(paste, defaulted), QUELT_F(id, omit));

QUELT_JSON_RECORD(FileHeader, QUELT_F(name), QUELT_F(size), QUELT_F(dir, omit), QUELT_F(streamed, omit | defaulted),
                  QUELT_F(folder, omit | defaulted));

QUELT_JSON_RECORD(ClipboardUploadHeader, QUELT_F(mime), QUELT_F(size), QUELT_F(text), QUELT_F(paste));

QUELT_JSON_RECORD(PatchHeader, QUELT_F(stream), QUELT_F(x), QUELT_F(y), QUELT_F(w), QUELT_F(h), QUELT_F(fw),
                  QUELT_F(fh), QUELT_F(capture_us));

std::vector<uint8_t> stream_head(StreamKind kind, std::string_view header) {
  std::vector<uint8_t> out;
  out.reserve(5 + header.size());
  out.push_back(kind_byte(kind));
  const auto n = static_cast<uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

}  // namespace quelt::messages

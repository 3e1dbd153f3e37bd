// Header blocks without a dynamic table, through nghttp3's QPACK coder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quelt::wt {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The encoded field section of one HEADERS frame.
std::vector<uint8_t> qpack_encode(const HeaderList& headers);

// Decodes one field section; fails on a malformed block, a reference to a
// dynamic table (we announce none), or more than max_size bytes of fields
// (each counted as name + value + 32, as HTTP/3 counts them).
Result<HeaderList> qpack_decode(std::span<const uint8_t> block, size_t max_size);

}  // namespace quelt::wt

// Percent-encoding for values placed in URLs and headers.
#pragma once

#include <string>
#include <string_view>

namespace quelt::text {

// RFC 3986 unreserved bytes (A-Z a-z 0-9 - . _ ~) kept, every other byte as "%XX".
std::string percent_encode(std::string_view text);

}  // namespace quelt::text

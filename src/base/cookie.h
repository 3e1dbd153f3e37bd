// The pieces of one Cookie header value: cut at every ";" (no quoting),
// each trimmed of white space, empty ones passed over, in the value's order.
// The one reader of Cookie values: the forwarding proxy's filter and the
// host's own cookie look-up read through it.
#pragma once

#include <string_view>
#include <vector>

namespace quelt::text {

std::vector<std::string_view> cookie_pieces(std::string_view value);

// The value of a piece "name=value" of that exact name (byte for byte), or
// nothing: "quelt_fwd" is not "quelt_fwdx" nor "QUELT_FWD", and a piece
// without "=" names no cookie.
bool cookie_piece_named(std::string_view piece, std::string_view name, std::string_view* value = nullptr);

}  // namespace quelt::text

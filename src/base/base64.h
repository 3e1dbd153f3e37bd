// Standard base64 (RFC 4648 section 4: `+`, `/` and `=` padding), as
// pictures and terminal bytes travel inside JSON, and base64url (section 5:
// `-` and `_`, no padding), as keys, tokens and passkey values travel in
// addresses. The readers differ on purpose, each named for what it accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelt::base64 {

// Appends the padded base64 text of `bytes` to `out`.
void encode(std::string_view bytes, std::string& out);
std::string encode(std::string_view bytes);

// Decodes canonical text only: padded to a multiple of four characters, no
// white space, and the unused bits of the last character zero, so that each
// byte string has exactly one accepted spelling. Nothing otherwise.
std::optional<std::string> decode_canonical(std::string_view text);

// Decodes either alphabet (standard or URL-safe, never both in one text),
// with or without trailing `=`; leftover bits must be zero. Nothing otherwise.
std::optional<std::string> decode_either(std::string_view text);

// Decodes a PEM body as RFC 7468's lax readers do: white space anywhere is
// skipped, `=` may only end the text, leftover bits are ignored; standard
// alphabet only. Nothing otherwise.
std::optional<std::string> decode_lax(std::string_view text);

// The unpadded base64url text of `bytes`.
std::string encode_url(std::string_view bytes);
std::string encode_url(std::span<const uint8_t> bytes);

// Decodes base64url only (no `+` or `/`), with or without trailing `=`;
// leftover bits must be zero. Nothing otherwise.
std::optional<std::string> decode_url(std::string_view text);

// The length of the base64 text of `n` bytes.
constexpr size_t encoded_size(size_t n) { return (n + 2) / 3 * 4; }

}  // namespace quelt::base64

namespace quelt {

// The lenient reader of the agent authorization server: any number of
// trailing `=` removed, then `+`/`-` both 62 and `/`/`_` both 63 (even mixed
// in one text); leftover bits at the end are dropped whatever their value.
// Nothing for any other character (white space and inner `=` included).
std::optional<std::string> base64_decode_any(std::string_view text);

}  // namespace quelt

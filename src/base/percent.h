// Percent-encoding for values placed in URLs, headers and file URIs: one
// rule, byte by byte over the UTF-8 text, "%" and two upper-case digits;
// its strict inverse, and the lenient one of form bodies and query strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt::text {

// RFC 3986 unreserved bytes (A-Z a-z 0-9 - . _ ~) kept, every other byte as
// "%XX", "/" and the space included: query values, form fields.
std::string percent_encode_unreserved(std::string_view text);

// A file name in "attachment; filename*=UTF-8''<name>" (RFC 6266): the same rule.
inline std::string percent_encode_path(std::string_view name) { return percent_encode_unreserved(name); }

// The same rule keeping the bytes of `keep` too: "/" for the path of a
// trash record, "/:" for a file URI.
std::string percent_encode_keeping(std::string_view text, std::string_view keep);

// "%XX" (either case) back to its byte, "+" and every other byte kept; none
// for a broken escape: URL path pieces, file URIs and data URLs.
std::optional<std::string> percent_decode(std::string_view text);

// One name or value of application/x-www-form-urlencoded text, as browsers
// decode it: "+" is a space, "%XX" (either case) its byte, a "%" without two
// hexadecimal digits stays, and the bytes read as UTF-8, each maximal
// ill-formed subpart becoming one U+FFFD. Never fails.
std::string form_decode(std::string_view text);

}  // namespace quelt::text

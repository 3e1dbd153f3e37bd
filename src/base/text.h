// Small text helpers shared by code that checks values typed by people:
// Unicode-aware trimming, ASCII case folding and UTF-8 checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::text {

// Decodes one UTF-8 scalar value at `pos`; advances `pos`. Nothing when the
// bytes there are not well-formed UTF-8 (overlongs and surrogates included).
std::optional<char32_t> utf8_next(std::string_view s, size_t& pos);

// `&`, `<`, `>` and `"` as entities, for HTML and the notifications' markup;
// with `apostrophe`, `'` too.
std::string markup_escape(std::string_view text, bool apostrophe = false);

// The text as valid UTF-8, each broken byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
bool utf8_valid(std::string_view s);
void utf8_append(std::string& out, char32_t c);

// Unicode White_Space.
bool is_space(char32_t c);

// Removes white space at both ends (Unicode White_Space); input must be UTF-8,
// otherwise only ASCII white space is removed.
std::string_view trim(std::string_view s);

std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Splits at runs of Unicode White_Space, dropping empty pieces; a byte that
// is not UTF-8 counts as text.
std::vector<std::string_view> split_space(std::string_view s);

// Splits at any of `separators`, dropping empty pieces.
std::vector<std::string_view> split_any(std::string_view s, std::string_view separators);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

// The value of one hexadecimal digit (either case); -1 for any other character.
int hex_digit_value(char c);

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(const unsigned char* data, size_t n);

// The text in double quotes for messages that show a value as it was given:
// `"` and `\` escaped, \n \r \t \0, other control bytes as \u{x}; every
// other byte unchanged.
std::string debug_quote(std::string_view s);

// "stem (n).ext": the n-th other name for a file whose name is taken, the
// number before the last extension ("report (1).pdf", "archive.tar (1).gz",
// "README (2)"); n == 0 gives the name itself. A leading dot starts no
// extension.
std::string numbered_name(std::string_view name, uint64_t n);

}  // namespace quelt::text

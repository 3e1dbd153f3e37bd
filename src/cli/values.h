// Readers of the values typed on the command line. Each gives the value or
// the reason it is refused, which the parser shows with the option's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/args.h"
#include "cli/grammar.h"

namespace quelt::cli {

Result<uint16_t> read_port(std::string_view text);
Result<int32_t> read_int32(std::string_view text);
// Decimal notation with exponents, and inf, infinity and nan in any case.
Result<double> read_float(std::string_view text);
// Decimal digits after an optional `+`, up to 2^64 - 1.
Result<uint64_t> read_whole(std::string_view text);
Result<size_t> read_size(std::string_view text);
// Digits with at most one unit letter s, m, h, d or w; white space around
// is ignored.
Result<Seconds> duration_parse(std::string_view text);
// "x,y": the reasons are "x,y", "x" and "y".
Result<Point> point_parse(std::string_view text);

// The `--keys` text of viewer-probe with backslash-n turned into a line
// feed, then backslash-t into a tab; nothing else is an escape.
std::optional<std::string> probe_keys_unescape(const std::optional<std::string>& keys);

// The access token a viewer command was given: `--token` as typed, or the
// first line of `--token-file`, trimmed (`-` reads it from `in`, standard
// input). A token in a file stays off the process list, where any local
// user could read it.
Result<std::optional<std::string>> token_argument(const std::optional<std::string>& token,
                                                  const std::optional<std::filesystem::path>& file,
                                                  std::FILE* in = stdin);

// The check of one value of an argument of this kind (and its choices).
Result<void> check_value(const ArgSpec& arg, std::string_view text);

}  // namespace quelt::cli

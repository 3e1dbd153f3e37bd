// `quelt link` (a guest link with its QR code, or JSON), `quelt link --list`
// and `quelt token --set`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "access/records.h"
#include "base/result.h"
#include "cli/print.h"

namespace quelt::cli {

// Needs a running host (a fresh status with a URL); nothing is stored without one.
Result<void> link_command(AccessDuration grant, bool json, bool anywhere, const Scope& scope, const Print& print);

// The passes in force, from access.json alone.
void link_list(bool json, const Print& print);

// How token_set reads: the hidden entry with its rule (none when standard
// input isn't a terminal), or one line of standard input.
struct TokenInput {
  std::function<bool()> interactive;
  // Asks with the prompt; the rule checks the first entry only.
  std::function<Result<std::string>(std::string_view prompt, bool check_rule)> hidden;
  std::function<std::optional<std::string>()> read_line;
  std::function<void(std::string_view)> note;  // standard error
};
TokenInput token_input_default();

Result<void> token_set(const std::filesystem::path& token_file, const TokenInput& input);

}  // namespace quelt::cli

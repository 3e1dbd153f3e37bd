// What the parser leaves behind, by argument identifier, and its conversion
// into the typed record. Kept apart from the parser so the conversion can be
// tested on its own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/args.h"

namespace quelt::cli {

struct Matches {
  std::string name;  // the (sub)command's name
  // Stored values by identifier: flags hold "true" or "false", defaulted
  // arguments their default when not given; optional ones not given have no
  // entry. `--revoke` given without a value holds one empty text.
  std::map<std::string, std::vector<std::string>> values;
  std::shared_ptr<Matches> subcommand;  // the matched subcommand, if any
};

// Args from the top-level matches; the error is the parser's message.
Result<Args> cli_from_matches(const Matches& matches);

// The subcommand's record; fails for a name that is not one of the 36 and
// when a field has no stored value.
Result<CliCommand> cli_command_from_matches(const Matches* matches);

}  // namespace quelt::cli

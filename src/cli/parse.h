// Parsing the process's argument list into Args. The parser library stays
// inside parse.cc.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/args.h"

namespace quelt::cli {

// The process ends here instead: help or version (code 0, text for standard
// output) or a parse error (code 2, text for standard error).
struct ParseExit {
  int code = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Args, ParseExit>;

// `argv[0]` is the program's path; its file name is the name usage lines show.
ParseOutcome cli_parse(const std::vector<std::string>& argv);

// Prints a ParseExit's texts (write failures ignored) and gives its code.
int cli_error_exit(const ParseExit& exit);

}  // namespace quelt::cli

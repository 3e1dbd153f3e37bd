// Apart from the runner, so a program can report an error without linking
// every command.
#include <cstdio>

#include "cli/runner.h"

namespace quelt::cli {

std::string error_report(std::string_view message, const std::vector<std::string>& causes) {
  std::string out = "Error: " + std::string(message) + "\n";
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    out += "    " + causes[0] + "\n";
    return out;
  }
  for (size_t i = 0; i < causes.size(); ++i) {
    char num[32];
    std::snprintf(num, sizeof num, "%5zu", i);
    out += std::string(num) + ": " + causes[i] + "\n";
  }
  return out;
}

}  // namespace quelt::cli

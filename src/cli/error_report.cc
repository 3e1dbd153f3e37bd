// Apart from the runner, so a program can report an error without linking
// every command.
#include <cstdio>
#include <filesystem>

#include "cli/runner.h"
#include "messages/pipe.h"
#include "paths/paths.h"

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

std::optional<std::filesystem::path> checkout_run_script(const std::filesystem::path& program) {
  std::error_code ec;
  const auto self = std::filesystem::canonical(program, ec);
  if (ec) return std::nullopt;
  const auto root = std::filesystem::weakly_canonical(source_root(), ec);
  if (ec) return std::nullopt;
  const auto inside = self.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  auto script = root / "scripts" / "run.sh";
  if (!std::filesystem::is_regular_file(script, ec)) return std::nullopt;
  return script;
}

std::string error_from_here(std::string message, const std::optional<std::filesystem::path>& run_script) {
  if (message != messages::kPipeNotRunning || !run_script) return message;
  return "Quelt isn't running here. Start it (`" + run_script->string() + "`), then try again.";
}

}  // namespace quelt::cli

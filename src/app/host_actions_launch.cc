#include "app/host_actions_launch.h"

#include <system_error>
#include <vector>

#include "agents/funnel.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/process.h"

namespace quelt::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOperatorHint = "sudo tailscale set --operator=$USER";

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The first http(s) address among the words of a text.
std::optional<std::string> first_address(std::string_view text) {
  for (std::string_view word : text::split_space(text)) {
    if (word.starts_with("https://") || word.starts_with("http://")) return std::string(word);
  }
  return std::nullopt;
}

}  // namespace

void shell_open(std::string_view target) {
  if (target.starts_with("ms-settings:")) return;
  // env finds xdg-open on PATH and execs it in a session of its own: the
  // app neither waits for the browser nor keeps it as a child.
  (void)process_start_detached("/usr/bin/env", {"xdg-open", std::string(target)});
}

Result<fs::path> running_program_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("can't find this program's own path: " + ec.message());
  return self;
}

fs::path installed_exe_path() {
  const fs::path per_user = home_dir() / ".local" / "bin" / "quelt-host";
  if (file_exists(per_user)) return per_user;
  if (auto self = running_program_path()) return *self;
  return per_user;
}

Result<std::string> app_update_run(const UpdateRunner& run) {
  if (auto ran = run(); !ran) return ran.error();
  ProcessCommand command;
  command.program = installed_exe_path().string();
  command.args = {"--version"};
  auto out = process_run(command);
  if (!out) return out.error();
  auto words = text::split_space(out->out);
  if (words.size() < 2) return make_error("the update didn't finish; see update.log in Quelt's logs");
  return std::string(words[1]);
}

Result<std::string> tailscale_launch_app() {
  ProcessCommand command;
  command.program = tailscale_cli_path();
  command.args = {"up"};
  command.timeout = kTailscaleFunnelLimit;
  auto out = process_run(command);
  if (!out) return std::string();
  // The sign-in address comes on either stream, and before the cap if at all.
  if (auto address = first_address(out->err + "\n" + out->out)) {
    shell_open(*address);
    return std::string();
  }
  if (!out->success()) {
    const std::string said = text::ascii_lower(out->err);
    if (said.find("access denied") != std::string::npos || said.find("--operator") != std::string::npos) {
      return make_error("Tailscale lets only its operator sign in; allow this user: " + std::string(kOperatorHint));
    }
  }
  return std::string();
}

Result<std::string> get_help_launch_from(const Result<fs::path>& program) {
  if (!program) return make_error("can't find Quelt: " + program.message());
  const fs::path supervisor = program->parent_path() / "queltw";
  const fs::path start = file_exists(supervisor) ? supervisor : *program;
  if (auto started = process_start_detached(start, {"support"}); !started) {
    return make_error("couldn't open Get Help: " + started.message());
  }
  return std::string();
}

Result<std::string> get_help_launch() { return get_help_launch_from(running_program_path()); }

void app_relaunch_later_from(const Result<fs::path>& program) {
  if (!program) return;
  const fs::path supervisor = program->parent_path() / "queltw";
  // The script is fixed; the supervisor's path reaches it only as $0.
  (void)process_start_detached("/bin/sh", {"-c", "sleep 1; exec \"$0\" app", supervisor.string()});
}

void app_relaunch_later() { app_relaunch_later_from(running_program_path()); }

}  // namespace quelt::app

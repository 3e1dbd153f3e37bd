#include "app/host_actions_launch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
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
  desktop_open(target);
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
  auto child = process_start(command, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kPipe});
  if (!child) return std::string();
  const auto deadline = std::chrono::steady_clock::now() + kTailscaleFunnelLimit;
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
  };
  // The address is opened as soon as it is printed: the command itself goes
  // on waiting until the sign-in is done.
  std::string said;
  std::optional<std::string> address;
  UniqueFd* streams[] = {&child->out(), &child->err()};
  while (!address && (streams[0]->valid() || streams[1]->valid()) && left_ms() > 0) {
    pollfd fds[2] = {{streams[0]->get(), POLLIN, 0}, {streams[1]->get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (size_t i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(streams[i]->get(), buf, sizeof buf);
      if (n <= 0) {
        streams[i]->reset();
      } else {
        said.append(buf, static_cast<size_t>(n));
      }
    }
    // Only whole words: an address may arrive in pieces.
    const size_t end = said.find_last_of(" \t\r\n");
    if (end != std::string::npos) address = first_address(std::string_view(said).substr(0, end));
  }
  if (!address && !streams[0]->valid() && !streams[1]->valid()) address = first_address(said);
  if (address) shell_open(*address);
  while (!child->exited() && left_ms() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!child->exited()) child->kill_and_wait();
  if (address) return std::string();
  const std::optional<int> code = child->exit_code();
  if (code && *code != 0) {
    const std::string lower = text::ascii_lower(said);
    if (lower.find("access denied") != std::string::npos || lower.find("--operator") != std::string::npos) {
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

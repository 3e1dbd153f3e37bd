// quelt-host: one program for every role. The short commands that only read a
// file or ask the running host (`--version`, `status`, `viewers`, `config`
// without a change) are answered here with a few libraries, and `app` loads
// the window's library (lib/quelt/libquelt-app.so) from here; every other
// role, the host itself included, lives in lib/quelt/libquelt-host.so
// (host_main.cc), loaded for it alone, so neither a short command nor the
// window maps or starts the host's libraries.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/app_command.h"
#include "cli/config_command.h"
#include "cli/host_commands.h"
#include "cli/parse.h"
#include "cli/runner.h"
#include "cli/status_commands.h"
#include "host/host_entry.h"
#include "ipc/client.h"
#include "paths/paths.h"
#include "paths/program_library.h"

namespace {

using quelt::Result;

void print_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int report(const Result<void>& result) {
  if (result) return 0;
  const std::string text = quelt::cli::error_report(
      quelt::cli::error_from_here(result.message(), quelt::cli::checkout_run_script("/proc/self/exe")));
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

// The first word names a short command; helper modes and global options go
// to the host's library as they came.
bool short_command_named(const std::vector<std::string>& argv) {
  static constexpr std::string_view kShort[] = {"--version", "-V", "status", "viewers", "config", "app"};
  return argv.size() >= 2 && std::find(std::begin(kShort), std::end(kShort), argv[1]) != std::end(kShort);
}

// The exit status of a short command, or none for a command the library runs.
std::optional<int> run_short(const std::vector<std::string>& argv) {
  auto parsed = quelt::cli::cli_parse(argv);
  if (auto* exit = std::get_if<quelt::cli::ParseExit>(&parsed)) return quelt::cli::cli_error_exit(*exit);
  const auto& args = std::get<quelt::cli::Args>(parsed);
  if (!args.command) return std::nullopt;
  namespace cmd = quelt::cli::cmd;
  // A stopped host shows in the exit status too.
  if (const auto* c = std::get_if<cmd::Status>(&*args.command)) return quelt::cli::status_report(c->json, print_stdout);
  // A change of `bind` brings the firewall in: the library's.
  if (const auto* c = std::get_if<cmd::Config>(&*args.command); c && !c->value) {
    return report(quelt::cli::config_show(c->key, print_stdout));
  }
  // The window's own library, without the host's: its start is the window's.
  if (const auto* c = std::get_if<cmd::App>(&*args.command); c && !c->install) {
    return report(quelt::cli::app_start(argv));
  }
  if (const auto* c = std::get_if<cmd::Viewers>(&*args.command)) {
    auto call = [](const quelt::messages::pipe::Request& request) { return quelt::ipc::ipc_request(request); };
    return report(quelt::cli::viewers_command(c->json, call, print_stdout));
  }
  return std::nullopt;
}

int run_host_library(int argc, char** argv) {
  const auto library = quelt::program_library_path(quelt::kHostLibrary);
  // Never closed: the host's threads and handlers live to the process's end;
  // global, as the program's own libraries were to what they load later.
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) {
    return report(quelt::make_error(std::string("the host's library can't be loaded: ") + ::dlerror()));
  }
  auto entry = reinterpret_cast<QueltHostMain>(::dlsym(handle, quelt::kHostEntry));
  if (entry == nullptr) return report(quelt::make_error(library.string() + " has no entry"));
  return entry(argc, argv);
}

// Whatever keeps files needs a folder of its own for them; the help, the
// version, the uninstall (which says what it can't place) and the helper
// modes the host and the system start need none.
bool needs_config_dir(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return true;
  static constexpr std::string_view kWithout[] = {"--help", "-h", "help", "--version", "-V", "uninstall"};
  const std::string_view word = argv[1];
  if (std::find(std::begin(kWithout), std::end(kWithout), word) != std::end(kWithout)) return false;
  return !word.starts_with("--quelt-") && !word.starts_with("--apply-");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (needs_config_dir(args)) {
    if (auto problem = quelt::config_dir_problem()) return report(quelt::make_error(*problem));
  }
  if (short_command_named(args)) {
    if (auto status = run_short(args)) return *status;
  }
  return run_host_library(argc, argv);
}

// Every role of quelt-host but the short commands the program answers itself
// (main.cc), in libquelt-host.so. Helper modes are picked from the raw
// arguments before anything is set up; everything else is parsed, gets the
// runtime and runs as the desktop app, quick support or the command runner
// (the host itself when no subcommand is given).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/runtime.h"
#include "cli/app_command.h"
#include "cli/parse.h"
#include "cli/runner.h"
#include "cli/status_commands.h"
#include "cli/support_window.h"
#include "desktop/local_input.h"
#include "desktop/privacy_screen.h"
#include "host/firewall_rule.h"
#include "host/host_entry.h"
#include "host/host_start.h"
#include "ipc/app_pipe.h"
#include "ipc/menu_entry.h"
#include "secure/helper_main.h"
#include "secure/service.h"
#include "support/command.h"
#include "tray/tray.h"

namespace {

using quelt::Result;
using quelt::cli::Args;

// Helper modes of other subsystems that this build does not have yet.
Result<void> helper_not_available(const char* what) {
  return quelt::make_error(std::string(what) + " is not available in this build");
}

Result<void> run_helper_mode(const std::vector<std::string>& argv, bool& handled) {
  handled = true;
  // A host ended by kill -9 left its privacy screen up: the helper sees the
  // end and puts the displays back from the marker.
  if (quelt::input_hook_mode(argv)) {
    return quelt::input_hook_run(argv[2], [] { (void)quelt::privacy_screen_restore_leftover(); });
  }
  if (argv.size() >= 2) {
    const std::string& mode = argv[1];
    if (mode == "--quelt-service") {
      std::error_code ec;
      const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return quelt::make_error("the service can't find its own program: " + ec.message());
      return quelt::secure_service_main(self);
    }
    if (mode == "--quelt-mic-driver") return helper_not_available("the virtual microphone installer");
    // The applier reports nothing, only its status.
    if (mode == "--apply-firewall-rule") {
      std::exit(quelt::firewall_helper_main(std::vector<std::string>(argv.begin() + 2, argv.end())));
    }
    if (mode == "--quelt-secure-helper") return quelt::secure_helper_main(argv);
    // The supervisor's, after a host that ended with its privacy screen up.
    if (mode == "--quelt-privacy-restore") {
      (void)quelt::privacy_screen_restore_leftover();
      return {};
    }
  }
  handled = false;
  return {};
}

Result<void> main_dispatch(std::vector<std::string> argv) {
  bool handled = false;
  auto helper = run_helper_mode(argv, handled);
  if (handled) return helper;

  const bool signin_host = argv.size() >= 2 && argv[1] == "--quelt-signin-host";
  if (signin_host) argv.erase(argv.begin() + 1);

  auto parsed = quelt::cli::cli_parse(argv);
  if (auto* exit = std::get_if<quelt::cli::ParseExit>(&parsed)) std::exit(quelt::cli::cli_error_exit(*exit));
  Args args = std::move(std::get<Args>(parsed));
  args.signin_host = signin_host;

  const auto* app = args.command ? std::get_if<quelt::cli::cmd::App>(&*args.command) : nullptr;
  if (app != nullptr && app->install) {
    auto entry = quelt::ipc::shortcut_create_start_menu();
    if (!entry) return entry.error();
    std::printf("%s\n", entry->c_str());
    return {};
  }
  // A stopped host shows in the exit status too; the report needs no runtime.
  if (const auto* status = args.command ? std::get_if<quelt::cli::cmd::Status>(&*args.command) : nullptr) {
    std::exit(quelt::cli::status_report(status->json, [](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }));
  }
  if (const auto* support = args.command ? std::get_if<quelt::cli::cmd::Support>(&*args.command) : nullptr) {
    if (quelt::cli::support_window_wanted(support->no_window, support->json)) {
      return quelt::cli::support_window_run(argv, support->test);
    }
    return quelt::support::support_command(support->json, support->test);
  }

  // One app window per configuration folder: a second start pokes the first.
  if (app != nullptr) return quelt::cli::app_start(argv);

  auto runtime = quelt::Runtime::build();
  if (!runtime) return runtime.error();

  // A test host shows one only when its test asks for it.
  const bool tray_wanted = !args.test || std::getenv("QUELT_TEST_TRAY") != nullptr;
  const bool tray = !args.command && tray_wanted && std::getenv("QUELT_NO_MENUBAR") == nullptr && !args.signin_host;
  auto result = quelt::cli::cli_run(std::move(args), [&](const Args& host_args) {
    return quelt::host_run(host_args, **runtime, [&](const quelt::HostReadyParts& ready) {
      if (tray) quelt::tray::tray_start((*runtime)->context(), ready.push, ready.clipboard, ready.viewers);
    });
  });
  runtime->reset();
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int quelt_host_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto result = main_dispatch(std::move(args));
  if (result) return 0;
  std::string report = quelt::cli::error_report(
      quelt::cli::error_from_here(result.message(), quelt::cli::checkout_run_script("/proc/self/exe")));
  std::fwrite(report.data(), 1, report.size(), stderr);
  return 1;
}

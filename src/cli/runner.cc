#include "cli/runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <type_traits>

#include "access/store.h"
#include "base/log.h"
#include "base/text.h"
#include "cli/acl_command.h"
#include "cli/agents_command.h"
#include "cli/config_command.h"
#include "cli/device_commands.h"
#include "cli/host_commands.h"
#include "cli/link_commands.h"
#include "cli/local_commands.h"
#include "cli/local_mic.h"
#include "cli/remote_commands.h"
#include "cli/service_commands.h"
#include "cli/setup_guided.h"
#include "cli/setup_unattended.h"
#include "cli/status_commands.h"
#include "cli/values.h"
#include "cli/viewer_confirm.h"
#include "cli/viewer_gamepad.h"
#include "host/liveness.h"
#include "ipc/client.h"
#include "ipc/launcher.h"
#include "mcp/stdio.h"
#include "paths/paths.h"
#include "secure/install.h"
#include "selftest/run.h"
#include "update/install.h"
#include "viewer/codecs.h"
#ifdef QUELT_VIEWER_PROBE
#include "viewer/probe.h"
#endif

namespace quelt::cli {

namespace {

Error not_available(const CliCommand& command) {
  return make_error(std::string("`quelt ") + command_name(command) + "` isn't part of this build");
}

void print_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The scope a guest link from the command line gives.
Scope link_scope(const cmd::Link& c) {
  Scope scope;
  scope.view_only = c.view_only;
  scope.files = !c.no_files;
  scope.clipboard = !c.no_clipboard;
  scope.ask = c.ask;
  scope.passkey = c.passkey;
  return scope;
}

Result<json::Any> ipc_call(const messages::pipe::Request& request) { return ipc::ipc_request(request); }

}  // namespace

Result<void> cli_run(Args args, const HostStart& host_start) {
  if (!args.command) return host_start(args);
  const CliCommand& command = *args.command;
  return std::visit(
      [&](const auto& c) -> Result<void> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::Link>) {
          // The order decides which of the link options wins.
          if (c.list) {
            link_list(c.json, print_stdout);
            return {};
          }
          if (c.revoke) return link_revoke(access_store_path(), *c.revoke, c.json, print_stdout);
          if (c.app) return make_error("App links aren't available on this computer yet.");
          return link_command(std::chrono::seconds(c.grant), c.json, !c.tailnet, link_scope(c), print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Token>) {
          if (c.set) return token_set(token_file_path(), token_input_default());
          return token_command(token_file_path(), c.reset, print_stdout, print_stderr);
        } else if constexpr (std::is_same_v<T, cmd::Acl>) {
          return acl_command(c.command, c.json, print_stdout, print_stderr);
        } else if constexpr (std::is_same_v<T, cmd::Config>) {
          return config_command(c.key, c.value, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Remote>) {
          return remote_command(c.action, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Account>) {
          return account_command(c.action, c.json, service_ops_default(), print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Fleet>) {
          return fleet_command(c.action, c.arg, c.json, service_ops_default(), print_stdout);
#ifdef QUELT_VIEWER_PROBE
        } else if constexpr (std::is_same_v<T, cmd::ViewerProbe>) {
          auto token = token_argument(c.token, c.token_file);
          if (!token) return token.error();
          viewer::ViewerProbe probe{c.target,     c.seconds,  *token,
                                    c.input,      c.save,     c.sharp,
                                    std::nullopt, c.controls, probe_keys_unescape(c.keys)};
          if (c.click) probe.click = std::pair{c.click->x, c.click->y};
          return viewer::viewer_probe(probe, print_stdout);
#endif
        } else if constexpr (std::is_same_v<T, cmd::Agents>) {
          return agents_command(c.action, c.id, c.json, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::ViewerConfirm>) {
          return viewer_confirm(c.out, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::ViewerGamepad>) {
          return viewer_gamepad(c.seconds, c.out, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::ViewerCodecs>) {
          std::string text = viewer::viewer_codecs_text();
          if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            return make_error("can't write the codec list");
          }
          return {};
        } else if constexpr (std::is_same_v<T, cmd::Mic>) {
          log_init_console();  // the sound layer's warnings on standard error, the answer alone on standard output
          return mic_command(c.action, mic_ops_default(), print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Viewers>) {
          return viewers_command(c.json, ipc_call, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Kick>) {
          return kick_command(c.id, ipc_call, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Requests>) {
          return requests_command(c.json, ipc_call, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Allow>) {
          return connection_decide(c.id, true, ipc_call, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Deny>) {
          return connection_decide(c.id, false, ipc_call, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Chat>) {
          return chat_command(c.message, ipc_call, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Privacy>) {
          return privacy_command(c.state, ipc_call, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Status>) {
          // The program answers `status` before this, with the exit status of the report.
          (void)status_report(c.json, print_stdout);
          return {};
        } else if constexpr (std::is_same_v<T, cmd::Restart>) {
          return restart_command(restart_ops_default(), print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Uninstall>) {
          return uninstall_command(c.everything, uninstall_ops_default(), print_stdout, print_stderr);
        } else if constexpr (std::is_same_v<T, cmd::Update>) {
          return update::update_run_wait(c.version);
        } else if constexpr (std::is_same_v<T, cmd::Service>) {
          std::error_code ec;
          const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
          if (ec) return make_error("couldn't find this program: " + ec.message());
          return secure_service_command(c.action, c.remove_host_rule, c.firewall_scope, self, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Setup>) {
          if (!c.yes) {
            auto terminal = terminal_stderr();
            Prompts prompts(*terminal);
            return setup_menu(prompts, guided_ops_default());
          }
          log_init_console();  // the certificate's log line on standard error, the report alone on standard output
          const SetupReport report = setup_unattended(setup_ops_default());
          print_stdout(setup_report_text(report, c.json));
          // What remains for a person is no failure; a step the setup did itself and that failed is.
          if (auto failed = setup_failed_steps(report); !failed.empty()) {
            return make_error("the [" + text::join(failed, "], [") + "] step failed; the report above says why");
          }
          return {};
        } else if constexpr (std::is_same_v<T, cmd::Notifications>) {
          log_init_console();  // delivery errors on standard error
          return notifications_command(c.action, c.id, print_stdout, print_stderr);
        } else if constexpr (std::is_same_v<T, cmd::Nearby>) {
          log_init_console();  // mDNS warnings on standard error, the list alone on standard output
          return nearby_command(nearby_find, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Mcp>) {
          auto served = mcp::mcp_run({c.url, c.machine, c.token_file}, std::cin, stdout, stderr);
          if (!served) return served;
          // Every message is answered by now; the workers' threads end with the process.
          std::fflush(nullptr);
          std::_Exit(0);
        } else if constexpr (std::is_same_v<T, cmd::Feedback>) {
          return feedback_command(c.message, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Log>) {
          return log_command(c.count, c.json, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::RemoteAddress>) {
          return remote_address_command(print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::Wake>) {
          return wake_command(c.target, config_dir() / "peers.json", WolDestination{}, print_stdout);
        } else if constexpr (std::is_same_v<T, cmd::ViewerSelftest>) {
          auto token = token_argument(c.token, c.token_file);
          if (!token) return token.error();
          return selftest::viewer_selftest_command(token->value_or(""), c.target);
        } else {
          return not_available(command);
        }
      },
      command);
}

}  // namespace quelt::cli

// The command runner: with no subcommand it starts the host, otherwise it
// runs the chosen subcommand. It prints nothing on success and never ends
// the process itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/args.h"

namespace quelt::cli {

// Starts the host with the host options and waits for it; given by the
// program's entry so the command line needs nothing of the host.
using HostStart = std::function<Result<void>(const Args&)>;

Result<void> cli_run(Args args, const HostStart& host_start);

// "Error: <message>", then with causes a blank line, "Caused by:" and the
// causes (numbered from 0 when there is more than one), each on its own line.
std::string error_report(std::string_view message, const std::vector<std::string>& causes = {});

// scripts/run.sh of the checkout whose build tree holds `program`, if any.
std::optional<std::filesystem::path> checkout_run_script(const std::filesystem::path& program);

// An error as this program reports it: the pipe's "isn't running" names the
// checkout's script for a program of a build tree, as `status` does.
std::string error_from_here(std::string message, const std::optional<std::filesystem::path>& run_script);

}  // namespace quelt::cli

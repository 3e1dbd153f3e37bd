// The command runner: with no subcommand it starts the host, otherwise it
// runs the chosen subcommand. It prints nothing on success and never ends
// the process itself.
#pragma once

#include <functional>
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

}  // namespace quelt::cli

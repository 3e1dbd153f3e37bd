// A step run as root through pkexec, its failure told by its cause: no
// pkexec here, no polkit agent to ask for the password, the request
// declined, or the step itself failing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace quelt {

// `pkexec <program> <args>`. The error names the cause and, where pkexec
// can't ask, the `sudo` line that does the same.
Result<void> elevated_run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// The cause of a pkexec run that failed, from how it ended (nothing: it
// couldn't start); `command` is the line to run as root instead.
std::string elevation_failure(const Result<ProcessOutput>& ran, const std::string& command);

}  // namespace quelt

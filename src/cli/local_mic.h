// `quelt mic`: whether viewers' microphones reach apps here, and setting the
// virtual microphone up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::cli {

struct MicOps {
  std::function<std::optional<std::string>()> status;  // the device apps pick, if set up
  std::function<Result<std::string>()> install;        // a sentence for the user
  std::function<Result<std::string>()> uninstall;      // the same
};

// The sound server's own operations.
MicOps mic_ops_default();

// `action` is "status", "install" or "uninstall" (anything else reads as
// "status"); what it prints goes to `print`.
Result<void> mic_command(const std::string& action, const MicOps& ops,
                         const std::function<void(std::string_view)>& print);

}  // namespace quelt::cli

// The helper mode `--quelt-secure-helper` (run by the service as root): the
// socket loop over the greeter's display named in DISPLAY and XAUTHORITY.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt {

// A line of the helper's: an info event, and "<unix seconds> <line>" appended
// to "secure.log" in `folder` (made when missing; a failure is ignored).
void secure_helper_log(const std::filesystem::path& folder, const std::string& line);

// The descriptor the service passed for Ctrl+Alt+Del: a signed decimal with
// an optional sign and nothing else; nothing on overflow.
std::optional<int64_t> secure_sas_argument(std::string_view text);

// Returns only with an error, such as "couldn't create the secure-desktop
// socket; is another helper running?".
Result<void> secure_helper_main(const std::vector<std::string>& argv);

}  // namespace quelt

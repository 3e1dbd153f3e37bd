// The commands that work on this computer's own files without the running
// host: `link --revoke`, `log`, `token`, `remote-address` and `wake`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "cli/print.h"
#include "platform/wol.h"

namespace quelt::cli {

// A typed id removes the one pass it matches (none or two change nothing);
// the empty text ends every device's access.
Result<void> link_revoke(const std::filesystem::path& access_store, std::string_view id, bool json, const Print& print);

// The last `count` entries of the connection log.
Result<void> log_command(size_t count, bool json, const Print& print);

// The owner's token, made when missing; `reset` writes a new one over it.
// The notice after a reset goes to `notice` (standard error).
Result<void> token_command(const std::filesystem::path& token_file, bool reset, const Print& print,
                           const Print& notice);

// "<service base>/app/#r=<host key>".
Result<void> remote_address_command(const Print& print);

Result<void> wake_command(std::string_view target, const std::filesystem::path& peers_file, const WolDestination& to,
                          const Print& print);

}  // namespace quelt::cli

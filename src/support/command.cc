#include "support/command.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "startup/support_watch.h"
#include "support/console.h"
#include "support/session.h"

namespace quelt::support {

Result<void> support_command(bool json, bool test) {
  support_block_stop_signals();
  if (!test && support_host_live()) {
    auto session = support_start();
    if (!session) return session.error();
    return support_cli_session(std::move(*session), json);
  }
  auto dir = support_temp_config_dir();
  if (!dir) return dir.error();
  ::setenv("QUELT_CONFIG_DIR", dir->c_str(), 1);
  auto session = support_start_child_host(*dir, test);
  if (!session) {
    std::error_code ec;
    if (support_temp_dir_owned(*dir)) std::filesystem::remove_all(*dir, ec);
    return session.error();
  }
  return support_cli_session(std::move(*session), json);
}

}  // namespace quelt::support

#include "support/command.h"

#include "support/console.h"
#include "support/session.h"
#include "support/window_ops.h"

namespace quelt::support {

Result<void> support_command(bool json, bool test) {
  support_block_stop_signals();
  auto session = support_session_start(test);
  if (!session) return session.error();
  return support_cli_session(std::move(*session), json);
}

}  // namespace quelt::support

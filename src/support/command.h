// The `support` command: the way of the session (the running host, or a
// child host of its own), then the session on the console.
#pragma once

#include "base/result.h"

namespace quelt::support {

Result<void> support_command(bool json, bool test);

}  // namespace quelt::support

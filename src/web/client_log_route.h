// POST /log: the web client's log lines, appended to client.log.
#pragma once

#include <filesystem>

#include "web/router.h"

namespace quelt::web {

// Answers 200 with an empty body once the batch is appended to `file`, also
// when it couldn't be written; a body that isn't UTF-8 text gets 400 and
// nothing is written.
Handler client_log_handler(std::filesystem::path file);

}  // namespace quelt::web

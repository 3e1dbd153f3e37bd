// The byte pipe between a browser and a local app after a protocol switch.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace quelt::web {
class RawConnection;
}

namespace quelt::forward {

// Copies both ways at once, 8 KiB per direction; the end of one direction
// shuts the other side's writing, and the pipe ends once both have ended or
// either fails. A browser side that never switched is logged as a warning.
// Runs detached on the browser connection's executor.
void forward_tcp_pipe(Result<std::shared_ptr<web::RawConnection>> browser,
                      Result<std::shared_ptr<web::RawConnection>> server, uint16_t port);

}  // namespace quelt::forward

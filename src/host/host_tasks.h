// The host's own tasks: the rendezvous link, the bridge of each browser it
// brings, the certificate watch. One group on the host's runtime, which the
// host's stop ends. Include only from .cc files: it brings Asio.
#pragma once

#include <boost/asio/io_context.hpp>

#include "base/task_group.h"

namespace quelt {

// Made on `io` at the first call; the same group after it.
TaskGroup& host_tasks(boost::asio::io_context& io);
// The host's stop, on its runtime: the group's waits are cancelled (a bridge
// ends with its peer). Nothing when no task was ever started.
void host_tasks_end();

}  // namespace quelt

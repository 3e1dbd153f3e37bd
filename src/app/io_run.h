// Async host code run to its end from a blocking thread of the app: the
// Store's loops and the jobs hand their coroutines to the program's runtime
// and wait. Include only in .cc files (it brings in Asio).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quelt::app {

// Never on the runtime's own threads: the wait would hold one of them.
template <class T>
T run_to_end(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(io, std::move(task), boost::asio::use_future).get();
}

}  // namespace quelt::app

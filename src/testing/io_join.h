// Test helper: stops an I/O loop and joins the thread that runs it on every
// way out of a scope, a failed assertion's early return included, so no
// joinable thread is left to end the process through std::terminate.
#pragma once

#include <boost/asio/io_context.hpp>
#include <thread>

namespace quelt::testing {

struct JoinAtEnd {
  boost::asio::io_context& io;
  std::thread& thread;
  ~JoinAtEnd() {
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace quelt::testing

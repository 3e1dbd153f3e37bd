#include "session/blocking_work.h"

#include <boost/asio/thread_pool.hpp>

#include "base/thread_name.h"

namespace quelt::session {

boost::asio::any_io_executor blocking_executor() {
  // Never destroyed: a job may still block when the process ends.
  static auto* pool = new boost::asio::thread_pool(8);
  return pool->get_executor();
}

void blocking_thread_enter() {
  thread_local bool named = false;
  if (named) return;
  set_thread_name("quelt-blocking");
  named = true;
}

}  // namespace quelt::session

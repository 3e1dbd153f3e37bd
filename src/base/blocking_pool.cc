#include "base/blocking_pool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <thread>

#include "base/thread_name.h"

namespace quelt {

namespace {

struct Pool {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
};

}  // namespace

boost::asio::any_io_executor blocking_executor() {
  // Lives as long as the process: jobs may still run while statics are torn down.
  static Pool* pool = [] {
    auto* p = new Pool;
    for (int i = 0; i < kBlockingThreads; ++i) {
      // The pool is process-wide and never destroyed: its threads serve until the process ends.
      std::thread([p] {
        set_thread_name("quelt-blocking");
        p->context.run();
      }).detach();
    }
    return p;
  }();
  return pool->context.get_executor();
}

boost::asio::any_io_executor blocking_lane() { return boost::asio::make_strand(blocking_executor()); }

}  // namespace quelt

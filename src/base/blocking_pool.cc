#include "base/blocking_pool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread_name.h"

namespace quelt {

namespace {

struct Pool {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
  std::vector<std::thread> threads;
};

std::mutex g_pool_lock;
Pool* g_pool = nullptr;

}  // namespace

boost::asio::any_io_executor blocking_executor() {
  // Lives as long as the process: jobs may still run while statics are torn down.
  static Pool* pool = [] {
    auto* p = new Pool;
    for (int i = 0; i < kBlockingThreads; ++i) {
      p->threads.emplace_back([p] {
        set_thread_name("quelt-blocking");
        p->context.run();
      });
    }
    std::lock_guard<std::mutex> held(g_pool_lock);
    g_pool = p;
    return p;
  }();
  return pool->context.get_executor();
}

void blocking_pool_end() {
  Pool* pool = nullptr;
  {
    std::lock_guard<std::mutex> held(g_pool_lock);
    pool = g_pool;
  }
  if (pool == nullptr) return;
  pool->guard.reset();
  for (auto& t : pool->threads) {
    if (t.joinable()) t.join();
  }
}

boost::asio::any_io_executor blocking_lane() { return boost::asio::make_strand(blocking_executor()); }

}  // namespace quelt

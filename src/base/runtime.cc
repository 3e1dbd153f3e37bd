#include "base/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <system_error>

#include "base/thread_name.h"

namespace quelt {

struct Runtime::Guard {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

Runtime::Runtime() : context_(std::make_unique<boost::asio::io_context>()) {}

Result<std::unique_ptr<Runtime>> Runtime::build(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->guard_ = std::make_unique<Guard>(Guard{boost::asio::make_work_guard(*rt->context_)});
  try {
    for (unsigned i = 0; i < threads; ++i) {
      rt->workers_.emplace_back([ctx = rt->context_.get()] {
        set_thread_name("quelt-rt");
        ctx->run();
      });
    }
  } catch (const std::system_error& e) {
    if (rt->workers_.empty()) return make_error(std::string("cannot start the runtime's threads: ") + e.what());
  }
  return rt;
}

Runtime::~Runtime() {
  guard_.reset();
  context_->stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace quelt

// The one asynchronous runtime of a process: an io_context served by one
// named worker thread per logical processor.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace quelt {

class Runtime {
 public:
  // Starts the workers ("quelt-rt"); fails when no thread can be started.
  static Result<std::unique_ptr<Runtime>> build(unsigned threads = 0);
  ~Runtime();  // drops pending tasks and joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return *context_; }
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

 private:
  Runtime();
  void serve();
  void serve_until_stopped();
  std::unique_ptr<boost::asio::io_context> context_;
  struct Guard;
  std::unique_ptr<Guard> guard_;
  std::vector<std::thread> workers_;
};

}  // namespace quelt

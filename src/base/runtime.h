// The one asynchronous runtime of a process: an io_context served by one
// named worker thread per logical processor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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
  // Parked threads woken to help so far: each is a hand-off of work from
  // one thread to another, which the benches count.
  uint64_t helpers_woken() const { return helpers_woken_.load(std::memory_order_relaxed); }

 private:
  Runtime();
  void serve();
  void serve_until_stopped();
  void lead();
  // Runs handlers until none has come for a while; false when none came.
  bool help();
  // Sleeps until asked for help; true when the runtime stopped.
  bool park();
  // Work has waited: one parked thread comes to help.
  void call_helper();

  std::unique_ptr<boost::asio::io_context> context_;
  struct Guard;
  std::unique_ptr<Guard> guard_;
  std::vector<std::thread> workers_;

  // One thread, the lead, waits for work by polling and sleeps inside the
  // io_context when none comes; the others sleep apart from it (the
  // io_context would wake one for nearly every handler queued, the lead
  // would take it first, and two pollers fight over its lock) until work
  // waits, or the lead is held up inside a handler.
  std::atomic<bool> lead_taken_{false};
  std::atomic<uint64_t> lead_turns_{0};  // counts the lead's looks for work
  std::atomic<uint64_t> helpers_woken_{0};
  std::mutex park_mu_;
  std::condition_variable park_cv_;
  // Under park_mu_.
  unsigned parked_ = 0;
  unsigned calls_ = 0;   // helpers asked for, not up yet
  bool sentry_ = false;  // one parked thread wakes now and then to check on the lead
  std::chrono::milliseconds sentry_wait_{2};
  bool stopping_ = false;
};

}  // namespace quelt

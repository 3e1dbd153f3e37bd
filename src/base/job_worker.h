// Named threads that run jobs in the order given: one at a time with one
// thread; with a limit, a job beyond it is refused rather than queued.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quelt {

class JobWorker {
 public:
  // Up to `threads` threads named `name`, each started when a job finds no
  // idle one: a worker nobody uses holds none. When the system refuses the
  // first, the worker logs it once and drops every job. `max_waiting` (0: no
  // limit) bounds the jobs posted but not yet started.
  explicit JobWorker(std::string name, size_t threads = 1, size_t max_waiting = 0);
  // Waits for the jobs already posted, then ends the threads. Dropped by one
  // of its own jobs, it lets that thread finish the queue on its own.
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // False when the job was dropped (no thread, or the limit is reached).
  bool post(std::function<void()> job);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quelt

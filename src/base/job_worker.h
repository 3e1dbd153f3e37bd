// One named thread that runs jobs one at a time, in the order given.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quelt {

class JobWorker {
 public:
  // Starts the thread `name`; when the system refuses a thread, the worker
  // logs it once and drops every job.
  explicit JobWorker(std::string name);
  // Waits for the jobs already posted, then ends the thread.
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // False when the job was dropped (no thread).
  bool post(std::function<void()> job);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quelt

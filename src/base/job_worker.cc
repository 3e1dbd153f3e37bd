#include "base/job_worker.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/thread_name.h"

namespace quelt {

struct JobWorker::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  bool refused = false;  // the system refused the first thread
  size_t idle = 0;       // threads waiting for a job
  size_t limit = 1;
  size_t max_waiting = 0;
  std::string name;
  std::vector<std::thread> threads;
};

JobWorker::JobWorker(std::string name, size_t threads, size_t max_waiting) : shared_(std::make_shared<Shared>()) {
  shared_->limit = threads == 0 ? 1 : threads;
  shared_->max_waiting = max_waiting;
  shared_->name = std::move(name);
}

JobWorker::~JobWorker() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;  // from here on no thread is added
  }
  shared_->cv.notify_all();
  for (auto& t : shared_->threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // it holds the shared state and ends once the queue is empty
    } else {
      t.join();
    }
  }
}

bool JobWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->refused) return false;
    if (shared_->max_waiting != 0 && shared_->jobs.size() >= shared_->max_waiting) return false;
    const bool more =
        !shared_->stopping && shared_->idle < shared_->jobs.size() + 1 && shared_->threads.size() < shared_->limit;
    if (more) {
      try {
        shared_->threads.emplace_back([s = shared_] {
          set_thread_name(s->name);
          for (;;) {
            std::function<void()> next;
            {
              std::unique_lock lock(s->mutex);
              ++s->idle;
              s->cv.wait(lock, [&] { return !s->jobs.empty() || s->stopping; });
              --s->idle;
              if (s->jobs.empty()) return;
              next = std::move(s->jobs.front());
              s->jobs.pop_front();
            }
            next();
          }
        });
      } catch (const std::system_error& e) {
        if (shared_->threads.empty()) {
          shared_->refused = true;
          spdlog::warn("{}: can't start the worker: {}", shared_->name, e.what());
          return false;
        }
      }
    }
    if (shared_->threads.empty()) return false;
    shared_->jobs.push_back(std::move(job));
  }
  shared_->cv.notify_one();
  return true;
}

}  // namespace quelt

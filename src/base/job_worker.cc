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
  size_t max_waiting = 0;
  std::vector<std::thread> threads;
};

JobWorker::JobWorker(std::string name, size_t threads, size_t max_waiting) : shared_(std::make_shared<Shared>()) {
  shared_->max_waiting = max_waiting;
  try {
    for (size_t i = 0; i < threads; ++i)
      shared_->threads.emplace_back([s = shared_, name] {
        set_thread_name(name);
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(s->mutex);
            s->cv.wait(lock, [&] { return !s->jobs.empty() || s->stopping; });
            if (s->jobs.empty()) return;
            job = std::move(s->jobs.front());
            s->jobs.pop_front();
          }
          job();
        }
      });
  } catch (const std::system_error& e) {
    spdlog::warn("{}: can't start the worker: {}", name, e.what());
  }
}

JobWorker::~JobWorker() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  for (auto& t : shared_->threads) t.join();
}

bool JobWorker::post(std::function<void()> job) {
  if (shared_->threads.empty()) return false;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->max_waiting != 0 && shared_->jobs.size() >= shared_->max_waiting) return false;
    shared_->jobs.push_back(std::move(job));
  }
  shared_->cv.notify_one();
  return true;
}

}  // namespace quelt

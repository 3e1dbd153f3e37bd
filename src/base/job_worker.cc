#include "base/job_worker.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/thread_name.h"

namespace quelt {

struct JobWorker::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::thread thread;
};

JobWorker::JobWorker(std::string name) : shared_(std::make_shared<Shared>()) {
  try {
    shared_->thread = std::thread([s = shared_, name] {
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
  shared_->cv.notify_one();
  if (shared_->thread.joinable()) shared_->thread.join();
}

bool JobWorker::post(std::function<void()> job) {
  if (!shared_->thread.joinable()) return false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->cv.notify_one();
  return true;
}

}  // namespace quelt

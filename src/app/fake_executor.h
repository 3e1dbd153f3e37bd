// The UI thread, the clock and the blocking pool of the app's core as plain
// queues that a test turns by hand.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "app/executor.h"

namespace quelt::app {

class FakeUi final : public UiExecutor {
 public:
  void post(Task task) override { ready_.push_back(std::move(task)); }
  void post_after(std::chrono::milliseconds delay, Task task) override;
  Clock::time_point now() const override { return now_; }

  // Runs the ready tasks, those they post included; the count run.
  size_t run_ready();
  // Moves the clock on, running each timed task as its time comes.
  void advance(std::chrono::milliseconds by);
  size_t pending() const { return ready_.size() + timed_.size(); }

 private:
  struct Timed {
    Clock::time_point at;
    size_t order;
    Task task;
  };
  Clock::time_point now_{};
  std::deque<Task> ready_;
  std::vector<Timed> timed_;
  size_t order_ = 0;
};

class FakeBackground final : public Background {
 public:
  void run(Task work) override { queued_.push_back(std::move(work)); }
  // Runs the oldest (or the newest) queued work; false when none is queued.
  bool run_oldest();
  bool run_newest();
  size_t queued() const { return queued_.size(); }
  // True inside queued work that run_oldest or run_newest is running.
  bool running() const { return running_ > 0; }

 private:
  void run_one(const Task& work);
  std::deque<Task> queued_;
  int running_ = 0;
};

}  // namespace quelt::app

#include "app/fake_executor.h"

#include <algorithm>

namespace quelt::app {

void FakeUi::post_after(std::chrono::milliseconds delay, Task task) {
  timed_.push_back(Timed{now_ + delay, order_++, std::move(task)});
}

size_t FakeUi::run_ready() {
  size_t ran = 0;
  while (!ready_.empty()) {
    Task task = std::move(ready_.front());
    ready_.pop_front();
    task();
    ++ran;
  }
  return ran;
}

void FakeUi::advance(std::chrono::milliseconds by) {
  const auto end = now_ + by;
  for (;;) {
    run_ready();
    auto next = std::min_element(timed_.begin(), timed_.end(), [](const Timed& a, const Timed& b) {
      return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
    if (next == timed_.end() || next->at > end) break;
    now_ = std::max(now_, next->at);
    Task task = std::move(next->task);
    timed_.erase(next);
    task();
  }
  now_ = end;
}

void FakeBackground::run_one(const Task& work) {
  ++running_;
  work();
  --running_;
}

bool FakeBackground::run_oldest() {
  if (queued_.empty()) return false;
  Task work = std::move(queued_.front());
  queued_.pop_front();
  run_one(work);
  return true;
}

bool FakeBackground::run_newest() {
  if (queued_.empty()) return false;
  Task work = std::move(queued_.back());
  queued_.pop_back();
  run_one(work);
  return true;
}

}  // namespace quelt::app

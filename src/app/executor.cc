#include "app/executor.h"

#include <boost/asio/post.hpp>

#include "base/blocking_pool.h"
#include "base/job_worker.h"

namespace quelt::app {

namespace {

class ThreadBackground final : public Background {
 public:
  void run(Task work) override { boost::asio::post(blocking_executor(), std::move(work)); }
};

}  // namespace

std::shared_ptr<Background> make_thread_background() { return std::make_shared<ThreadBackground>(); }

JoinedBackground::JoinedBackground(size_t threads) : worker_(std::make_unique<JobWorker>("quelt-app-work", threads)) {}

JoinedBackground::~JoinedBackground() { stop_and_join(); }

void JoinedBackground::run(Task work) {
  std::lock_guard lock(mu_);
  if (worker_) worker_->post(std::move(work));
}

void JoinedBackground::stop_and_join() {
  std::unique_ptr<JobWorker> ending;
  {
    std::lock_guard lock(mu_);
    ending = std::move(worker_);
  }
  // Waits for what was handed over; later work finds no worker.
  ending.reset();
}

std::shared_ptr<JoinedBackground> make_joined_background(size_t threads) {
  return std::make_shared<JoinedBackground>(threads);
}

// Shared by the timer and its posted ticks: a tick finding it stopped ends.
struct Timer::Beat : std::enable_shared_from_this<Beat> {
  std::shared_ptr<UiExecutor> ui;
  std::chrono::milliseconds interval;
  Task tick;
  bool stopped = false;

  void schedule() {
    ui->post_after(interval, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->stopped) return;
      self->tick();
      if (!self->stopped) self->schedule();
    });
  }
};

Timer::Timer(std::shared_ptr<UiExecutor> ui, std::chrono::milliseconds interval, Task tick)
    : beat_(std::make_shared<Beat>()) {
  beat_->ui = std::move(ui);
  beat_->interval = interval;
  beat_->tick = std::move(tick);
  beat_->schedule();
}

Timer::~Timer() { stop(); }

void Timer::stop() { beat_->stopped = true; }

}  // namespace quelt::app

#include "app/executor.h"

#include <boost/asio/post.hpp>

#include "base/blocking_pool.h"

namespace quelt::app {

namespace {

class ThreadBackground final : public Background {
 public:
  void run(Task work) override { boost::asio::post(blocking_executor(), std::move(work)); }
};

}  // namespace

std::shared_ptr<Background> make_thread_background() { return std::make_shared<ThreadBackground>(); }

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

// What the app's core runs on, so that it can be driven by Qt's event loop
// in the app and by fakes in tests: the UI thread (tasks in order, timers),
// blocking work off it, and a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quelt {
class JobWorker;
}

namespace quelt::app {

using Task = std::function<void()>;
using Clock = std::chrono::steady_clock;

// The UI thread. `post` and `post_after` may be called from any thread; the
// tasks run on the UI thread, those posted alike in the order posted.
class UiExecutor {
 public:
  virtual ~UiExecutor() = default;
  virtual void post(Task task) = 0;
  virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;
  virtual Clock::time_point now() const = 0;
};

// Work that may block (files, the control socket, programs, HTTP), run off
// the UI thread; several may run at once.
class Background {
 public:
  virtual ~Background() = default;
  virtual void run(Task work) = 0;
};

// Blocking work on the process's pool of blocking threads.
std::shared_ptr<Background> make_thread_background();

// Blocking work on threads of its own that end when stopped: the app's
// library runs its work there, as no thread it starts may outlive its
// entry (the leak checker can't read such a thread at exit).
class JoinedBackground final : public Background {
 public:
  explicit JoinedBackground(size_t threads);
  ~JoinedBackground() override;
  void run(Task work) override;
  // Work handed over so far finishes; work handed over later is dropped.
  // Not from one of its own threads.
  void stop_and_join();

 private:
  std::mutex mu_;
  std::unique_ptr<JobWorker> worker_;
};
std::shared_ptr<JoinedBackground> make_joined_background(size_t threads);

// The life of an object on the UI thread as the work it starts sees it. The
// object ends it first thing in its destructor; an answer that comes back
// after is dropped.
class Lifetime {
 public:
  void end() { token_.reset(); }
  std::weak_ptr<const char> watch() const { return token_; }

 private:
  std::shared_ptr<const char> token_ = std::make_shared<const char>();
};

namespace detail {

// The closure that crosses threads: the work's captures are let go on the
// background thread once it returns, the answer crosses as a shared value.
template <bool kPassOwner, class Guard, class Work, class Then>
Task work_then_task(std::shared_ptr<UiExecutor> ui, Guard guard, Work work, Then then) {
  return [ui = std::move(ui), guard = std::move(guard), work = std::optional<Work>(std::move(work)),
          then = std::move(then)]() mutable {
    using Answer = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Answer>) {
      (*work)();
      work.reset();
      ui->post([guard, then] {
        if (auto live = guard.lock()) {
          if constexpr (kPassOwner) {
            then(*live);
          } else {
            then();
          }
        }
      });
    } else {
      auto answer = std::make_shared<Answer>((*work)());
      work.reset();
      ui->post([guard, then, answer] {
        if (auto live = guard.lock()) {
          if constexpr (kPassOwner) {
            then(*live, std::move(*answer));
          } else {
            then(std::move(*answer));
          }
        }
      });
    }
  };
}

}  // namespace detail

// Runs `work` off the UI thread, then `then` with its answer back on the UI
// thread while `owner` lives: `then(owner, answer)`, or `then(answer)` for a
// `Lifetime`. Neither holds the owner meanwhile. The UI executor is held
// strongly, so an answer finds its way back even while the app is going,
// to be dropped there.
template <class Owner, class Work, class Then>
void work_then(const std::shared_ptr<UiExecutor>& ui, Background& background, std::weak_ptr<Owner> owner, Work work,
               Then then) {
  background.run(detail::work_then_task<true>(ui, std::move(owner), std::move(work), std::move(then)));
}

template <class Work, class Then>
void work_then(const std::shared_ptr<UiExecutor>& ui, Background& background, const Lifetime& owner, Work work,
               Then then) {
  background.run(detail::work_then_task<false>(ui, owner.watch(), std::move(work), std::move(then)));
}

// A repeating tick on the UI thread, every `interval` from its start; it
// stops when stopped or dropped (a tick already posted then does nothing).
class Timer {
 public:
  Timer(std::shared_ptr<UiExecutor> ui, std::chrono::milliseconds interval, Task tick);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void stop();

 private:
  struct Beat;
  std::shared_ptr<Beat> beat_;
};

}  // namespace quelt::app

// What the app's core runs on, so that it can be driven by Qt's event loop
// in the app and by fakes in tests: the UI thread (tasks in order, timers),
// blocking work off it, and a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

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

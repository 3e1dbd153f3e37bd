// Long-lived threads with an owner: each is named, told when its owner
// stops, and joined then; one that ends by itself is joined by the next
// start. The host's threads have one owner, host_threads(), which the host
// stops on its way out, so a host that ran for weeks leaves nothing behind.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelt {

// What an owned thread waits on instead of sleeping: its owner's stop ends
// the wait at once.
class ThreadStop {
 public:
  struct Shared;
  explicit ThreadStop(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool stopped() const;
  // Waits `d` unless the stop comes first; false once stopped.
  bool wait_for(std::chrono::milliseconds d) const;
  // Set at the stop, for loops that take a stop flag of their own.
  const std::atomic<bool>& flag() const;

 private:
  std::shared_ptr<Shared> shared_;
};

class ThreadOwner {
 public:
  using Body = std::function<void(const ThreadStop&)>;
  ThreadOwner();
  // Stops the threads and waits for every one of them.
  ~ThreadOwner();
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;

  // Runs `body` on a thread named `name`. `wake`, when given, is called once
  // at the stop, to end a wait the stop itself can't reach (a condition of
  // the thread's own, a child's output). After the stop the body still runs,
  // finding itself stopped. Throws std::system_error when the system refuses
  // a thread, as std::thread does.
  // The body may hold what can only be moved (a receiver, a descriptor).
  template <class F>
  void start(std::string name, F body, std::function<void()> wake = {}) {
    auto held = std::make_shared<F>(std::move(body));
    start_body(
        std::move(name), [held](const ThreadStop& stop) { (*held)(stop); }, std::move(wake));
  }
  // Threads started and not yet ended.
  size_t running();
  // Whether the stop has come, for work outside the owned threads that
  // should end with them (an agent's typing).
  bool stopping() const;
  // Tells every thread to stop, waits for them up to `deadline` and joins
  // those that ended; the names of those still running, for the log. The
  // adopted owners still alive stop within the same deadline.
  std::vector<std::string> stop(std::chrono::milliseconds deadline);
  // Another owner, held elsewhere, whose threads stop with these (one
  // host's services' threads with the host's). Adopted after the stop, it
  // is told to stop at once.
  void adopt(std::weak_ptr<ThreadOwner> child);

 private:
  void start_body(std::string name, Body body, std::function<void()> wake);
  // A child of fork has none of its parent's threads: it starts afresh.
  void forked_child_reset();
  std::shared_ptr<ThreadStop::Shared> shared_;
  int pid_;
  std::mutex children_mu_;
  std::vector<std::weak_ptr<ThreadOwner>> children_;
};

// The host's owner of its long-lived threads; never destroyed, since
// threads of tests and tools that never stop it live to the process's end.
// The process's exit stops them, waiting up to kExitWait, before its statics
// go.
ThreadOwner& host_threads();
inline constexpr std::chrono::milliseconds kExitWait{2000};

}  // namespace quelt

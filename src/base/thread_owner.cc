#include "base/thread_owner.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "base/thread_name.h"

namespace quelt {

struct ThreadStop::Shared {
  std::mutex mu;
  std::condition_variable stop_cv;   // the stop came
  std::condition_variable ended_cv;  // a thread ended
  std::atomic<bool> stopped{false};
  struct Entry {
    std::string name;
    std::thread thread;
    std::function<void()> wake;
    bool ended = false;
  };
  std::map<uint64_t, Entry> entries;
  uint64_t next = 0;

  // The threads that have ended, taken out to be joined outside the lock.
  std::vector<std::thread> take_ended() {
    std::vector<std::thread> out;
    for (auto it = entries.begin(); it != entries.end();) {
      if (!it->second.ended) {
        ++it;
        continue;
      }
      out.push_back(std::move(it->second.thread));
      it = entries.erase(it);
    }
    return out;
  }
};

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) {
    // An owner dropped by what one of its threads held: that thread is ending on its own.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace

bool ThreadStop::stopped() const { return shared_->stopped.load(); }

bool ThreadStop::wait_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(shared_->mu);
  return !shared_->stop_cv.wait_for(lock, d, [&] { return shared_->stopped.load(); });
}

const std::atomic<bool>& ThreadStop::flag() const { return shared_->stopped; }

ThreadOwner::ThreadOwner() : shared_(std::make_shared<ThreadStop::Shared>()), pid_(::getpid()) {}

void ThreadOwner::forked_child_reset() {
  if (::getpid() == pid_) return;
  // The parent's handles are kept, never joined, and its lock never taken:
  // a thread of the parent may have held it at the fork.
  static auto* kept = new std::vector<std::shared_ptr<ThreadStop::Shared>>();
  kept->push_back(std::move(shared_));
  shared_ = std::make_shared<ThreadStop::Shared>();
  pid_ = ::getpid();
}

ThreadOwner::~ThreadOwner() { (void)stop(std::chrono::hours(24 * 365)); }

void ThreadOwner::start_body(std::string name, Body body, std::function<void()> wake) {
  forked_child_reset();
  std::vector<std::thread> ended;
  std::function<void()> late_wake;
  {
    std::lock_guard lock(shared_->mu);
    ended = shared_->take_ended();
    const uint64_t id = shared_->next++;
    ThreadStop::Shared::Entry entry;
    entry.name = name;
    entry.wake = std::move(wake);
    // Under the lock: the thread marks its end only once its entry holds it.
    entry.thread = std::thread([shared = shared_, id, name, body = std::move(body)] {
      set_thread_name(name);
      try {
        body(ThreadStop(shared));
      } catch (const std::exception& e) {
        spdlog::warn("{}: ended by an error: {}", name, e.what());
      } catch (...) {
        spdlog::warn("{}: ended by an error", name);
      }
      {
        std::lock_guard held(shared->mu);
        auto it = shared->entries.find(id);
        if (it != shared->entries.end()) it->second.ended = true;
      }
      shared->ended_cv.notify_all();
    });
    if (shared_->stopped) late_wake = std::move(entry.wake);
    shared_->entries.emplace(id, std::move(entry));
  }
  join_all(ended);
  // Started after the stop: its wake comes at once.
  if (late_wake) late_wake();
}

bool ThreadOwner::stopping() const { return shared_->stopped.load(); }

size_t ThreadOwner::running() {
  forked_child_reset();
  std::lock_guard lock(shared_->mu);
  size_t n = 0;
  for (const auto& [id, e] : shared_->entries) n += e.ended ? 0 : 1;
  return n;
}

void ThreadOwner::adopt(std::weak_ptr<ThreadOwner> child) {
  {
    std::lock_guard lock(children_mu_);
    if (!shared_->stopped) {
      std::erase_if(children_, [](const std::weak_ptr<ThreadOwner>& c) { return c.expired(); });
      children_.push_back(std::move(child));
      return;
    }
  }
  if (auto owner = child.lock()) (void)owner->stop(std::chrono::milliseconds(0));
}

std::vector<std::string> ThreadOwner::stop(std::chrono::milliseconds deadline) {
  forked_child_reset();
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopped = true;
    for (auto& [id, e] : shared_->entries) {
      if (e.wake) wakes.push_back(std::exchange(e.wake, {}));
    }
  }
  shared_->stop_cv.notify_all();
  for (auto& wake : wakes) wake();
  std::vector<std::thread> ended;
  std::vector<std::string> left;
  {
    std::unique_lock lock(shared_->mu);
    auto all_ended = [&] {
      for (const auto& [id, e] : shared_->entries) {
        if (!e.ended) return false;
      }
      return true;
    };
    shared_->ended_cv.wait_until(lock, until, all_ended);
    ended = shared_->take_ended();
    for (const auto& [id, e] : shared_->entries) left.push_back(e.name);
  }
  join_all(ended);
  // Read after the stop is marked: an owner adopted later stops itself.
  std::vector<std::shared_ptr<ThreadOwner>> children;
  {
    std::lock_guard lock(children_mu_);
    for (const auto& c : children_) {
      if (auto owner = c.lock()) children.push_back(std::move(owner));
    }
  }
  for (const auto& child : children) {
    const auto now = std::chrono::steady_clock::now();
    auto more = child->stop(std::chrono::duration_cast<std::chrono::milliseconds>(
        now < until ? until - now : std::chrono::steady_clock::duration::zero()));
    left.insert(left.end(), more.begin(), more.end());
  }
  return left;
}

ThreadOwner& host_threads() {
  static ThreadOwner* owner = [] {
    // A thread still running when the process exits (one a test or a tool
    // never stopped) would go on logging through, and reading, statics being
    // destroyed: the exit tells them to stop and waits for them first. The
    // logger is made before the handler is set, so it outlives it.
    (void)spdlog::default_logger_raw();
    auto* made = new ThreadOwner();
    std::atexit([] { (void)host_threads().stop(kExitWait); });
    return made;
  }();
  return *owner;
}

}  // namespace quelt

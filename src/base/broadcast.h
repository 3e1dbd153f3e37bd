// A bounded broadcast channel: every receiver sees every value sent after it
// subscribed, unless it falls more than the capacity behind, in which case it
// is told how many values it missed and continues with the oldest one kept.
// The channel closes for receivers when the last sender is gone.
// One-to-many, unlike rtc/async.h's AsyncQueue, where each item reaches one receiver and none is dropped.
//
// A receiver may register a notify hook: it runs (on the sender's thread,
// after the channel's lock is released) whenever a value is sent or the
// channel closes, so an event loop can wait for the channel without a thread
// of its own. The hook must not block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quelt {

template <class T>
class Broadcast {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> ring;  // the newest `capacity` values
    uint64_t head = 0;   // sequence number of ring.front()
    size_t capacity;
    size_t senders = 0;
    size_t receivers = 0;
    // Notify hooks by receiver; copied out under the lock, called outside it.
    std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void()>>>> hooks;
    uint64_t next_hook = 1;
    explicit Shared(size_t cap) : capacity(cap ? cap : 1) {}
    uint64_t tail() const { return head + ring.size(); }
  };

 public:
  enum class Status { kValue, kLagged, kEmpty, kClosed };

  struct Received {
    Status status = Status::kEmpty;
    std::optional<T> value;  // with kValue
    uint64_t missed = 0;     // with kLagged
  };

  class Receiver;

 private:
  using Hooks = std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void()>>>>;
  static void run_hooks(const Hooks& hooks) {
    for (const auto& h : hooks) (*h.second)();
  }

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender& operator=(const Sender& o) {
      if (this != &o) {
        detach();
        s_ = o.s_;
        attach();
      }
      return *this;
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        detach();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Sender() { detach(); }

    // Returns the number of receivers the value was offered to; 0 means it was dropped.
    size_t send(T value) {
      if (!s_) return 0;
      size_t receivers;
      Hooks hooks;
      {
        std::lock_guard lock(s_->mu);
        receivers = s_->receivers;
        if (receivers == 0) return 0;
        s_->ring.push_back(std::move(value));
        if (s_->ring.size() > s_->capacity) {
          s_->ring.pop_front();
          ++s_->head;
        }
        if (!s_->hooks.empty()) hooks = s_->hooks;
      }
      s_->cv.notify_all();
      run_hooks(hooks);
      return receivers;
    }

    Receiver subscribe() const { return Receiver(s_); }
    explicit operator bool() const { return s_ != nullptr; }
    // How many a value sent now would be offered to.
    size_t receivers() const {
      if (!s_) return 0;
      std::lock_guard lock(s_->mu);
      return s_->receivers;
    }

   private:
    friend class Broadcast;
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { attach(); }
    void attach() {
      if (s_) {
        std::lock_guard lock(s_->mu);
        ++s_->senders;
      }
    }
    void detach() {
      if (!s_) return;
      bool last;
      Hooks hooks;
      {
        std::lock_guard lock(s_->mu);
        last = --s_->senders == 0;
        if (last) hooks = s_->hooks;
      }
      if (last) s_->cv.notify_all();
      run_hooks(hooks);
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_), hook_id_(std::exchange(o.hook_id_, 0)) {}
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        detach();
        s_ = std::move(o.s_);
        next_ = o.next_;
        hook_id_ = std::exchange(o.hook_id_, 0);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { detach(); }

    // Runs `hook` after every send and at the close; replaces an earlier
    // hook. A value already waiting does not run it: check try_recv first.
    void set_notify(std::function<void()> hook) {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      drop_hook_locked();
      hook_id_ = s_->next_hook++;
      s_->hooks.emplace_back(hook_id_, std::make_shared<std::function<void()>>(std::move(hook)));
    }

    Received try_recv() {
      if (!s_) return {Status::kClosed, std::nullopt, 0};
      std::lock_guard lock(s_->mu);
      return take_locked();
    }

    template <class Rep, class Period>
    Received recv_for(std::chrono::duration<Rep, Period> timeout) {
      if (!s_) return {Status::kClosed, std::nullopt, 0};
      std::unique_lock lock(s_->mu);
      s_->cv.wait_for(lock, timeout, [&] { return next_ < s_->tail() || s_->senders == 0; });
      return take_locked();
    }

   private:
    friend class Broadcast;
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {
      if (s_) {
        std::lock_guard lock(s_->mu);
        ++s_->receivers;
        next_ = s_->tail();
      }
    }
    Received take_locked() {
      if (next_ < s_->head) {
        uint64_t missed = s_->head - next_;
        next_ = s_->head;
        return {Status::kLagged, std::nullopt, missed};
      }
      if (next_ < s_->tail()) {
        T v = s_->ring[next_ - s_->head];
        ++next_;
        return {Status::kValue, std::move(v), 0};
      }
      return {s_->senders == 0 ? Status::kClosed : Status::kEmpty, std::nullopt, 0};
    }
    void drop_hook_locked() {
      if (hook_id_ == 0) return;
      std::erase_if(s_->hooks, [id = hook_id_](const auto& h) { return h.first == id; });
      hook_id_ = 0;
    }
    void detach() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      drop_hook_locked();
      --s_->receivers;
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
    uint64_t next_ = 0;
    uint64_t hook_id_ = 0;
  };

  // Makes a channel that keeps the newest `capacity` values for slow receivers.
  static Sender make(size_t capacity) { return Sender(std::make_shared<Shared>(capacity)); }
};

}  // namespace quelt

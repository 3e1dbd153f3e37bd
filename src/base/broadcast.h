// A bounded broadcast channel: every receiver sees every value sent after it
// subscribed, unless it falls more than the capacity behind, in which case it
// is told how many values it missed and continues with the oldest one kept.
// The channel closes for receivers when the last sender is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quelt {

template <class T>
class Broadcast {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> ring;     // the newest `capacity` values
    uint64_t head = 0;      // sequence number of ring.front()
    size_t capacity;
    size_t senders = 0;
    size_t receivers = 0;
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

  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender& operator=(const Sender& o) {
      if (this != &o) { detach(); s_ = o.s_; attach(); }
      return *this;
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) { detach(); s_ = std::move(o.s_); }
      return *this;
    }
    ~Sender() { detach(); }

    // Returns the number of receivers the value was offered to; 0 means it was dropped.
    size_t send(T value) {
      if (!s_) return 0;
      size_t receivers;
      {
        std::lock_guard lock(s_->mu);
        receivers = s_->receivers;
        if (receivers == 0) return 0;
        s_->ring.push_back(std::move(value));
        if (s_->ring.size() > s_->capacity) {
          s_->ring.pop_front();
          ++s_->head;
        }
      }
      s_->cv.notify_all();
      return receivers;
    }

    Receiver subscribe() const { return Receiver(s_); }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    friend class Broadcast;
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { attach(); }
    void attach() {
      if (s_) { std::lock_guard lock(s_->mu); ++s_->senders; }
    }
    void detach() {
      if (!s_) return;
      bool last;
      {
        std::lock_guard lock(s_->mu);
        last = --s_->senders == 0;
      }
      if (last) s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) { detach(); s_ = std::move(o.s_); next_ = o.next_; }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { detach(); }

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
    void detach() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      --s_->receivers;
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
    uint64_t next_ = 0;
  };

  // Makes a channel that keeps the newest `capacity` values for slow receivers.
  static Sender make(size_t capacity) { return Sender(std::make_shared<Shared>(capacity)); }
};

}  // namespace quelt

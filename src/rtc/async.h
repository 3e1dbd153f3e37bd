// The hand-offs between the "quelt-rtc" thread and tasks on the host's
// runtime: producers on any thread never block; consumers await.
// One-to-one, unlike base/broadcast.h: each item reaches the one receiver, none is dropped for lag.
//   AsyncQueue<T>: unbounded, closed when every sender is gone; items left
//     when the receiver goes are dropped with it.
//   Latest<T>: a latest-value cell with any number of readers, each of
//     which can wait for the next change.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/context_wake.h"
#include "base/result.h"

namespace quelt::rtc {

template <class T>
using Task = boost::asio::awaitable<T>;

// A wake-up that is never lost: one pending notification is kept. A
// sender let go of while its context shuts down rings it (base/context_wake.h).
class Wake {
 public:
  explicit Wake(boost::asio::any_io_executor ex) : wake_(std::move(ex)) {}
  void notify() { wake_.notify(); }
  Task<void> wait() { co_await wake_.wait(); }

 private:
  ContextWake wake_;
};

// A move-only handle on shared state that lets go of it (Derived::detach)
// when it is replaced; Derived's destructor calls detach() too.
template <class Derived, class State>
class Handle {
 public:
  Handle(Handle&&) noexcept = default;
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      static_cast<Derived*>(this)->detach();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  explicit operator bool() const { return s_ != nullptr; }

 protected:
  Handle() = default;
  explicit Handle(std::shared_ptr<State> s) : s_(std::move(s)) {}
  ~Handle() = default;
  std::shared_ptr<State> s_;
};

template <class T>
class AsyncQueue {
  struct State {
    explicit State(boost::asio::any_io_executor ex) : wake(std::move(ex)) {}
    std::mutex mu;
    std::deque<T> items;
    size_t senders = 1;
    bool receiver = true;
    Wake wake;
  };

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
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        detach();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Sender() { detach(); }
    // False (and the item dropped) when the receiver is gone.
    bool push(T item) {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->mu);
        if (!s_->receiver) return false;
        s_->items.push_back(std::move(item));
      }
      s_->wake.notify();
      return true;
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    friend class AsyncQueue;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void attach() {
      if (s_) {
        std::lock_guard lock(s_->mu);
        ++s_->senders;
      }
    }
    void detach() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        --s_->senders;
      }
      s_->wake.notify();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver : public Handle<Receiver, State> {
    using Handle<Receiver, State>::s_;

   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() { detach(); }
    // The next item; nothing once every sender is gone and the queue is empty.
    Task<std::optional<T>> next() {
      for (;;) {
        {
          std::lock_guard lock(s_->mu);
          if (!s_->items.empty()) {
            T item = std::move(s_->items.front());
            s_->items.pop_front();
            co_return item;
          }
          if (s_->senders == 0) co_return std::nullopt;
        }
        co_await s_->wake.wait();
      }
    }
    std::optional<T> try_next() {
      std::lock_guard lock(s_->mu);
      if (s_->items.empty()) return std::nullopt;
      T item = std::move(s_->items.front());
      s_->items.pop_front();
      return item;
    }

   private:
    friend class AsyncQueue;
    friend class Handle<Receiver, State>;
    explicit Receiver(std::shared_ptr<State> s) : Handle<Receiver, State>(std::move(s)) {}
    void detach() {
      if (!s_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(s_->mu);
        s_->receiver = false;
        dropped.swap(s_->items);
      }
      s_.reset();
    }
  };

  static std::pair<Sender, Receiver> make(boost::asio::any_io_executor ex) {
    auto s = std::make_shared<State>(std::move(ex));
    return {Sender(s), Receiver(s)};
  }
};

template <class T>
class Latest {
  struct State {
    std::mutex mu;
    T value;
    uint64_t version = 0;
    bool sender = true;
    std::vector<std::weak_ptr<Wake>> wakes;
  };
  static void wake_all(State& s) {
    std::vector<std::shared_ptr<Wake>> wakes;
    {
      std::lock_guard lock(s.mu);
      for (auto& w : s.wakes) {
        if (auto p = w.lock()) wakes.push_back(std::move(p));
      }
    }
    for (auto& w : wakes) w->notify();
  }

 public:
  class Receiver;

  class Sender : public Handle<Sender, State> {
    using Handle<Sender, State>::s_;

   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() { detach(); }
    void set(T value) {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        s_->value = std::move(value);
        ++s_->version;
      }
      wake_all(*s_);
    }
    T get() const {
      std::lock_guard lock(s_->mu);
      return s_->value;
    }
    Receiver subscribe(boost::asio::any_io_executor ex) const { return Receiver(s_, std::move(ex)); }

   private:
    friend class Latest;
    friend class Handle<Sender, State>;
    explicit Sender(std::shared_ptr<State> s) : Handle<Sender, State>(std::move(s)) {}
    void detach() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        s_->sender = false;
      }
      wake_all(*s_);
      s_.reset();
    }
  };

  class Receiver {
   public:
    Receiver() = default;
    T get() const {
      std::lock_guard lock(s_->mu);
      return s_->value;
    }
    // Whether the sender still exists.
    bool live() const {
      std::lock_guard lock(s_->mu);
      return s_->sender;
    }
    // Waits for a value newer than the last one this reader saw (by get_seen
    // or changed); an error once the sender is gone.
    Task<Result<T>> changed() {
      for (;;) {
        {
          std::lock_guard lock(s_->mu);
          if (s_->version != seen_) {
            seen_ = s_->version;
            co_return s_->value;
          }
          if (!s_->sender) co_return make_error("the peer is gone");
        }
        co_await wake_->wait();
      }
    }
    // changed() without the wait: nothing while the value is the one last seen.
    std::optional<Result<T>> try_changed() {
      std::lock_guard lock(s_->mu);
      if (s_->version != seen_) {
        seen_ = s_->version;
        return Result<T>(s_->value);
      }
      if (!s_->sender) return Result<T>(make_error("the peer is gone"));
      return std::nullopt;
    }
    // Lets one wake-up serve several cells: `wake` is notified on every
    // change of this one (and when its sender goes) while it lives.
    void notify_also(const std::shared_ptr<Wake>& wake) {
      std::lock_guard lock(s_->mu);
      s_->wakes.push_back(wake);
    }
    // The value now, marked as seen.
    T get_seen() {
      std::lock_guard lock(s_->mu);
      seen_ = s_->version;
      return s_->value;
    }
    Receiver clone(boost::asio::any_io_executor ex) const {
      Receiver r(s_, std::move(ex));
      r.seen_ = seen_;
      return r;
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    friend class Latest;
    Receiver(std::shared_ptr<State> s, boost::asio::any_io_executor ex)
        : s_(std::move(s)), wake_(std::make_shared<Wake>(std::move(ex))) {
      std::lock_guard lock(s_->mu);
      seen_ = s_->version;
      std::erase_if(s_->wakes, [](const auto& w) { return w.expired(); });
      s_->wakes.push_back(wake_);
    }
    std::shared_ptr<State> s_;
    std::shared_ptr<Wake> wake_;
    uint64_t seen_ = 0;
  };

  static std::pair<Sender, Receiver> make(T initial, boost::asio::any_io_executor ex) {
    auto s = std::make_shared<State>();
    s->value = std::move(initial);
    Sender tx(s);
    Receiver rx(s, std::move(ex));
    return {std::move(tx), std::move(rx)};
  }
};

}  // namespace quelt::rtc

// Whether a watched descriptor (an inotify queue, a pollable kernel file)
// may have become ready, for values checked far more often than they
// change. Every watch sits in one process-wide epoll set, so that a pass
// over several watches (one request's answer) costs one system call when
// nothing is ready: inside a `ChangeBell::Pass` the set is looked at once,
// and each watch then answers from what that look found. The kernel makes a
// descriptor ready within the call that changed what it watches, so a change
// made before a pass began is seen in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/unique_fd.h"

namespace quelt {

class BellWatch;

class ChangeBell {
 public:
  // While one lives on a thread, watches asked on that thread share one
  // look; a pass opened inside another is part of it.
  class Pass {
   public:
    Pass();
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    friend class ChangeBell;
    bool outermost_;
    bool looked_ = false;
  };

 private:
  friend class BellWatch;
  struct Entry {
    UniqueFd fd;
    // Set by a look that found the descriptor ready, until its watch asks:
    // a kernel file that reports a change once (a sysctl's priority event)
    // loses nothing to a look made for another watch.
    std::atomic<bool> rang{true};
    bool in_set = false;
  };

  static ChangeBell& shared();
  ChangeBell();
  bool add(Entry& e, uint32_t events);
  void remove(Entry& e);
  // Looks unless this thread's pass already did; then takes e's mark.
  bool rang(Entry& e);
  void look();

  UniqueFd epoll_;
  size_t watches_ = 0;  // in the set; changed under the look's lock
};

// One descriptor under the shared bell.
class BellWatch {
 public:
  BellWatch() = default;
  // `events` as epoll takes them: EPOLLIN for a queue, EPOLLPRI for a sysctl.
  explicit BellWatch(UniqueFd fd, uint32_t events);
  BellWatch(BellWatch&&) noexcept = default;
  BellWatch& operator=(BellWatch&& o) noexcept;
  ~BellWatch();

  int get() const { return e_ ? e_->fd.get() : -1; }
  bool valid() const { return get() >= 0; }
  void reset();
  // Whether the descriptor may have been ready since the last call: true at
  // the first, and always when the bell couldn't take it. A watch that
  // answers true reads what waits (or the value again) before using it.
  bool rang();

 private:
  std::unique_ptr<ChangeBell::Entry> e_;
};

}  // namespace quelt

#include "base/change_bell.h"

#include <sys/epoll.h>

#include <mutex>

namespace quelt {
namespace {

thread_local ChangeBell::Pass* current_pass = nullptr;
// A look marks entries through their addresses: a removal waits for it.
std::mutex looking;

}  // namespace

ChangeBell::Pass::Pass() : outermost_(current_pass == nullptr) {
  if (outermost_) current_pass = this;
}

ChangeBell::Pass::~Pass() {
  if (outermost_) current_pass = nullptr;
}

ChangeBell& ChangeBell::shared() {
  // Never destroyed: watches held in statics leave it at exit.
  static ChangeBell* bell = new ChangeBell;
  return *bell;
}

ChangeBell::ChangeBell() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

bool ChangeBell::add(Entry& e, uint32_t events) {
  if (!epoll_.valid() || !e.fd.valid()) return false;
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &e;
  std::lock_guard lock(looking);
  e.in_set = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, e.fd.get(), &ev) == 0;
  if (e.in_set) ++watches_;
  return e.in_set;
}

void ChangeBell::remove(Entry& e) {
  if (!e.in_set) return;
  std::lock_guard lock(looking);
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, e.fd.get(), nullptr);
  e.in_set = false;
  --watches_;
}

void ChangeBell::look() {
  std::lock_guard lock(looking);
  epoll_event ready[64];
  // A full batch may leave ready ones unreported. Ready ones stay ready
  // until their watch reads them, and epoll hands them out in turn, so
  // batches adding up to the set's size have reported every one; looking
  // on while 64 or more are ready would never end.
  for (size_t reported = 0; reported < watches_;) {
    int n = ::epoll_wait(epoll_.get(), ready, 64, 0);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) static_cast<Entry*>(ready[i].data.ptr)->rang.store(true);
    if (n < 64) return;
    reported += static_cast<size_t>(n);
  }
}

bool ChangeBell::rang(Entry& e) {
  if (!e.in_set) return true;
  Pass* pass = current_pass;
  if (!pass || !pass->looked_) {
    look();
    if (pass) pass->looked_ = true;
  }
  return e.rang.exchange(false);
}

BellWatch::BellWatch(UniqueFd fd, uint32_t events) : e_(std::make_unique<ChangeBell::Entry>()) {
  e_->fd = std::move(fd);
  ChangeBell::shared().add(*e_, events);
}

BellWatch& BellWatch::operator=(BellWatch&& o) noexcept {
  if (this != &o) {
    reset();
    e_ = std::move(o.e_);
  }
  return *this;
}

BellWatch::~BellWatch() { reset(); }

void BellWatch::reset() {
  if (!e_) return;
  ChangeBell::shared().remove(*e_);
  e_.reset();
}

bool BellWatch::rang() { return !e_ || ChangeBell::shared().rang(*e_); }

}  // namespace quelt

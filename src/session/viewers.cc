#include "session/viewers.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "session/notify.h"
#include "session/standins.h"

namespace quelt::session {

namespace {
constexpr std::string_view kViewingTitle = "Quelt: someone is viewing this computer";
}  // namespace

uint64_t viewer_id_next() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

void json_viewer_objects_fold(const std::vector<ViewerInfo>& viewers, uint64_t now,
                              std::vector<messages::pipe::ViewerEntry>& out) {
  for (const auto& v : viewers) out.push_back({v.id, viewer_describe(v, now), v.device});
}

std::string viewer_describe(const ViewerInfo& info, uint64_t now) {
  std::string kind;
  if (info.remote) {
    kind = info.kind == ViewerKind::Guest ? "remote guest" : "remote";
  } else {
    kind = info.kind == ViewerKind::Tailnet ? "your tailnet" : info.kind == ViewerKind::Token ? "token" : "guest";
  }
  std::string from = info.remote ? " from " + info.addr : "";
  uint64_t secs = now > info.since ? (now - info.since) / 10'000'000 : 0;
  std::string age;
  if (secs < 60) {
    age = "just now";
  } else if (secs < 3600) {
    age = std::to_string(secs / 60) + " min";
  } else {
    age = std::to_string(secs / 3600) + " h " + std::to_string(secs % 3600 / 60) + " min";
  }
  return info.device + " · " + kind + from + " · " + age;
}

ViewerWatch::ViewerWatch() : value_(std::make_shared<const std::vector<ViewerInfo>>()) {}

void ViewerWatch::replace(std::vector<ViewerInfo> value) {
  ViewerSnapshot old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(value_, std::make_shared<const std::vector<ViewerInfo>>(std::move(value)));
    ++version_;
  }
  cv_.notify_all();
  std::lock_guard lock(listeners_mu_);
  for (const auto& fn : listeners_) fn();
}  // the previous value goes here, outside the lock

void ViewerWatch::on_change(std::function<void()> fn) {
  std::lock_guard lock(listeners_mu_);
  listeners_.push_back(std::move(fn));
}

ViewerSnapshot ViewerWatch::current() const {
  std::lock_guard lock(mu_);
  return value_;
}

uint64_t ViewerWatch::version() const {
  std::lock_guard lock(mu_);
  return version_;
}

uint64_t ViewerWatch::wait_past(uint64_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return version_ > seen; });
  return version_ > seen ? version_ : seen;
}

ViewerReceiver::ViewerReceiver(std::shared_ptr<const ViewerWatch> watch)
    : watch_(std::move(watch)), seen_(watch_->version()) {}

bool ViewerReceiver::changed(std::chrono::milliseconds limit) {
  uint64_t v = watch_->wait_past(seen_, limit);
  if (v == seen_) return false;
  seen_ = v;
  return true;
}

ViewerList::ViewerList(std::function<void(size_t)> privacy, Notify notify)
    : watch_(std::make_shared<ViewerWatch>()), privacy_(std::move(privacy)), notify_(std::move(notify)) {
  if (!notify_) notify_ = [](std::string title, std::string body) { notify_person(std::move(title), std::move(body)); };
}

uint64_t ViewerList::publish_locked() {
  std::vector<ViewerInfo> copy;
  copy.reserve(entries_.size());
  for (const auto& e : entries_) copy.push_back(e.info);
  watch_->replace(std::move(copy));
  return ++published_;
}

void ViewerList::privacy_after(uint64_t number, size_t count) {
  // Publishes may finish their privacy step out of order; a count older
  // than one already applied is skipped, so the screen ends at the newest.
  std::lock_guard lock(privacy_mu_);
  if (number <= privacy_done_) return;
  privacy_done_ = number;
  if (privacy_) privacy_(count);
}

uint64_t ViewerList::add(ViewerInfo info, ViewerClose close) {
  const uint64_t id = info.id;
  const std::string described = viewer_describe(info, filetime_now());
  spdlog::info("viewing: {}", log_escape(described));
  notify_(std::string(kViewingTitle), described);
  uint64_t number;
  size_t count;
  {
    std::lock_guard lock(mu_);
    entries_.push_back({std::move(info), std::move(close)});
    number = publish_locked();
    count = entries_.size();
  }
  privacy_after(number, count);
  return id;
}

void ViewerList::remove(uint64_t id) {
  std::vector<Entry> gone;
  uint64_t number;
  size_t count;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->info.id == id) {
        gone.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    number = publish_locked();
    count = entries_.size();
  }
  privacy_after(number, count);
}

bool ViewerList::disconnect(uint64_t id) {
  std::lock_guard lock(mu_);
  for (auto& e : entries_) {
    if (e.info.id == id) {
      if (e.close) e.close(0, "disconnected by the host");
      return true;
    }
  }
  return false;
}

void ViewerList::disconnect_all() {
  std::lock_guard lock(mu_);
  for (auto& e : entries_) {
    if (e.close) e.close(0, "disconnected by the host");
  }
  spdlog::info("disconnected {} viewer(s) from the host", entries_.size());
}

void ViewerList::close_all(uint32_t code, std::string_view reason) {
  std::lock_guard lock(mu_);
  for (auto& e : entries_) {
    if (e.close) e.close(code, reason);
  }
}

size_t ViewerList::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

ViewerRegistration::ViewerRegistration(ViewerList& list, ViewerInfo info, ViewerClose close)
    : list_(&list), id_(list.add(std::move(info), std::move(close))) {}

ViewerRegistration::ViewerRegistration(ViewerRegistration&& o) noexcept
    : list_(std::exchange(o.list_, nullptr)), id_(o.id_) {}

ViewerRegistration& ViewerRegistration::operator=(ViewerRegistration&& o) noexcept {
  if (this != &o) {
    if (list_) list_->remove(id_);
    list_ = std::exchange(o.list_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

ViewerRegistration::~ViewerRegistration() {
  if (list_) list_->remove(id_);
}

}  // namespace quelt::session

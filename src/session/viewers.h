// A host's list of connected viewers and its published snapshot, read by
// the tray, the control pipe and the admin API (host_viewers.h holds it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messages/pipe.h"

namespace quelt::session {

enum class ViewerKind : uint8_t { Tailnet = 0, Token = 1, Guest = 2 };

struct ViewerInfo {
  std::string device;
  uint64_t id = 0;
  uint64_t since = 0;  // FILETIME: 100 ns ticks since 1601-01-01 UTC
  bool remote = false;
  std::string addr;  // IP address text
  ViewerKind kind = ViewerKind::Token;
  bool operator==(const ViewerInfo&) const = default;
};

// Closes the viewer's connection with an application code and a reason;
// dropping it does not close anything.
using ViewerClose = std::function<void(uint32_t code, std::string_view reason)>;

// The next id for a viewer or a pending connect request (first value 1).
uint64_t viewer_id_next();

// FILETIME of now.

// "{device} · {kind}{ from addr} · {age}", the age against `now` (FILETIME).
std::string viewer_describe(const ViewerInfo& info, uint64_t now);

// Appends each viewer, in order, as the pipe's `viewers` reply and the admin
// state list it: its id, its one-line description against `now`, its device.
void json_viewer_objects_fold(const std::vector<ViewerInfo>& viewers, uint64_t now,
                              std::vector<messages::pipe::ViewerEntry>& out);

using ViewerSnapshot = std::shared_ptr<const std::vector<ViewerInfo>>;

// One latest value and its version; receivers read it at any time and wait
// for the next version.
class ViewerWatch {
 public:
  ViewerWatch();
  void replace(std::vector<ViewerInfo> value);
  ViewerSnapshot current() const;
  uint64_t version() const;
  // Waits until the version passes `seen`; answers the version then (or
  // `seen` when the time ran out).
  uint64_t wait_past(uint64_t seen, std::chrono::milliseconds limit) const;
  // Calls `fn` after every later change, on the changing thread, possibly
  // under the list's lock: it must return at once and not touch the list.
  void on_change(std::function<void()> fn);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  ViewerSnapshot value_;
  uint64_t version_ = 0;
  std::mutex listeners_mu_;
  std::vector<std::function<void()>> listeners_;
};

class ViewerReceiver {
 public:
  explicit ViewerReceiver(std::shared_ptr<const ViewerWatch> watch);
  ViewerSnapshot current() const { return watch_->current(); }
  // True when a change came within the limit; the receiver then counts it seen.
  bool changed(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<const ViewerWatch> watch_;
  uint64_t seen_;
};

class ViewerList {
 public:
  // Tells the person at the computer: a title and a body.
  using Notify = std::function<void(std::string, std::string)>;
  // `privacy` gets the number of viewers after every change, in order, never
  // under the list's lock: the privacy screen may take seconds. `notify`
  // defaults to `notify_person` (a test record in test mode, else a toast).
  explicit ViewerList(std::function<void(size_t)> privacy, Notify notify = {});

  uint64_t add(ViewerInfo info, ViewerClose close);
  void remove(uint64_t id);
  bool disconnect(uint64_t id);
  void disconnect_all();
  // Every session closed with `reason` (the host's stop).
  void close_all(uint32_t code, std::string_view reason);
  ViewerReceiver subscribe() const { return ViewerReceiver(watch_); }
  // `ViewerWatch::on_change` of the published list.
  void on_change(std::function<void()> fn) { watch_->on_change(std::move(fn)); }
  size_t size() const;
  // From the host's stop on, a session that begins is closed at once with
  // the stop's reason; whether that time has come.
  void refuse_new() { refusing_new_.store(true); }
  bool refusing_new() const { return refusing_new_.load(); }

 private:
  struct Entry {
    ViewerInfo info;
    ViewerClose close;
  };
  // Called with mu_ held: replaces the snapshot; answers the publish's number.
  uint64_t publish_locked();
  void privacy_after(uint64_t number, size_t count);

  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::shared_ptr<ViewerWatch> watch_;
  uint64_t published_ = 0;
  std::function<void(size_t)> privacy_;
  Notify notify_;
  std::mutex privacy_mu_;
  uint64_t privacy_done_ = 0;
  std::atomic<bool> refusing_new_{false};
};

// Removes its viewer from a list when dropped: a session holds one from the
// moment it registers, so every way out of the session unlists the viewer.
class ViewerRegistration {
 public:
  ViewerRegistration() = default;
  ViewerRegistration(ViewerList& list, ViewerInfo info, ViewerClose close);
  ViewerRegistration(ViewerRegistration&& o) noexcept;
  ViewerRegistration& operator=(ViewerRegistration&& o) noexcept;
  ~ViewerRegistration();
  uint64_t id() const { return id_; }
  explicit operator bool() const { return list_ != nullptr; }

 private:
  ViewerList* list_ = nullptr;
  uint64_t id_ = 0;
};

}  // namespace quelt::session

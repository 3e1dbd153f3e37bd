// What the app's window tests share: Qt's loop turned until a condition, and
// the app's hooks keeping the notices the window was told.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "app/jobs.h"

namespace quelt::app::qt {

// Turns Qt's loop until `done` or the limit; deferred deletes run too.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The app's side for a window under test: never quitting, its one window
// open, every notice kept, refreshes counted (and passed to `on_refresh`).
class RecordedNotices final : public AppHooks {
 public:
  RecordedNotices() = default;
  explicit RecordedNotices(std::function<void()> refresh) : on_refresh(std::move(refresh)) {}
  bool quitting() const override { return false; }
  bool window_open(WindowId) const override { return true; }
  void show_notice(WindowId, Notice notice) override { notices.push_back(std::move(notice)); }
  void refresh_host_state() override {
    ++refreshes;
    if (on_refresh) on_refresh();
  }
  std::vector<Notice> notices;
  int refreshes = 0;
  std::function<void()> on_refresh;
};

}  // namespace quelt::app::qt

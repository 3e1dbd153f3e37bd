// Test helpers: run a function on "quelt-rtc" and wait for its value, and
// wait until a condition (checked there) holds.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "rtc/rtc_thread.h"

namespace quelt::rtc::testing {

template <class F>
auto on_rtc(F fn) {
  std::promise<decltype(fn())> p;
  auto f = p.get_future();
  rtc_post([&] { p.set_value(fn()); });
  return f.get();
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (on_rtc(pred)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quelt::rtc::testing

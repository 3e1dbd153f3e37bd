// What viewer sessions remember across sessions for the life of the host:
// failed sign-ins per address (state/signin_failures.h, shared with the web
// routes that take a secret), the last 200 text messages, and each session's
// hold on capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/signin_failures.h"

namespace quelt {
class CaptureHold;
class VideoState;
}  // namespace quelt

namespace quelt::session {

struct HostMessage {
  uint64_t at = 0;  // seconds since 1970, 0 before
  std::string from;
  bool mine = false;
  std::string text;
  bool operator==(const HostMessage&) const = default;
};

// The last 200 messages, oldest first.
class MessageHistory {
 public:
  static constexpr size_t kMax = 200;
  void push(std::string from, bool mine, std::string text,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  std::vector<HostMessage> list() const;

 private:
  mutable std::mutex mu_;
  std::deque<HostMessage> entries_;
};

void messages_push(std::string from, bool mine, std::string text);
std::vector<HostMessage> messages_list();
// {"messages": [{"at", "from", "mine", "text"}, ...]}
std::string messages_list_json();

// One session's hold on capture: acquiring twice holds once, releasing an
// empty slot does nothing, and dropping the slot releases.
class CaptureHoldSlot {
 public:
  CaptureHoldSlot();
  ~CaptureHoldSlot();
  CaptureHoldSlot(const CaptureHoldSlot&) = delete;
  CaptureHoldSlot& operator=(const CaptureHoldSlot&) = delete;
  void acquire(std::shared_ptr<VideoState> backend);
  void release();
  bool held() const;

 private:
  mutable std::mutex mu_;
  std::unique_ptr<CaptureHold> hold_;
};

}  // namespace quelt::session

// What viewer sessions remember across sessions for the life of the host:
// failed sign-ins per address, the last 200 text messages, and each
// session's hold on capture.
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

namespace quelt {
class CaptureHold;
class VideoState;
}  // namespace quelt

namespace quelt::session {

// Failed sign-ins counted per client address in a fixed window from the
// first failure; ten block the address until the window ends.
class SigninFailures {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{600};
  static constexpr uint32_t kLimit = 10;

  bool blocked(std::string_view addr, Clock::time_point now = Clock::now());
  void note(std::string_view addr, Clock::time_point now = Clock::now());
  size_t size() const;

 private:
  struct Entry {
    uint32_t count = 0;
    Clock::time_point first;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// "::ffff:a.b.c.d" as "a.b.c.d"; other texts as they are.
std::string client_addr_key(std::string_view addr);

// The server state's failure map, process-wide.
SigninFailures& signin_failures();
bool signin_failures_blocked(std::string_view addr);
void signin_failure_note(std::string_view addr);
// Moves the process-wide map's clock forward, so tests can let a window lapse.
void signin_failures_advance_for_testing(std::chrono::seconds by);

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

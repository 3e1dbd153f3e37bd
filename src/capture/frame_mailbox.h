// The single-slot hand-off of the newest picture from a display's capture
// thread to its encode thread. The capture side never waits: an unread picture
// is replaced by a newer one, and its buffer is reused for the next capture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/captured_frame.h"

namespace quelt {

class FrameMailbox {
 public:
  struct Taken {
    std::optional<CapturedFrame> frame;
    bool closed = false;  // meaningful when no frame came
  };

  static std::shared_ptr<FrameMailbox> make() { return std::make_shared<FrameMailbox>(); }

  // Capture side.
  void put(CapturedFrame frame);
  std::vector<uint8_t> take_buffer();
  void close();

  // Encode side.
  Taken take_wait(std::chrono::nanoseconds timeout);
  void return_buffer(std::vector<uint8_t> buffer);
  void clear();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<CapturedFrame> latest_;
  std::optional<std::vector<uint8_t>> spare_;
  bool closed_ = false;
};

// Owned by the capture thread: closes the mailbox when the thread ends for any
// reason, so that the encode thread sees it and ends too.
class MailboxCloser {
 public:
  explicit MailboxCloser(std::shared_ptr<FrameMailbox> mailbox) : mailbox_(std::move(mailbox)) {}
  MailboxCloser(const MailboxCloser&) = delete;
  MailboxCloser& operator=(const MailboxCloser&) = delete;
  ~MailboxCloser() {
    if (mailbox_) mailbox_->close();
  }
  FrameMailbox& operator*() const { return *mailbox_; }
  FrameMailbox* operator->() const { return mailbox_.get(); }

 private:
  std::shared_ptr<FrameMailbox> mailbox_;
};

}  // namespace quelt

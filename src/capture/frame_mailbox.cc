#include "capture/frame_mailbox.h"

namespace quelt {

void FrameMailbox::put(CapturedFrame frame) {
  std::optional<CapturedFrame> dropped;  // freed outside the lock
  {
    std::lock_guard lock(mu_);
    dropped = std::move(latest_);
    latest_ = std::move(frame);
  }
  cv_.notify_one();
}

std::vector<uint8_t> FrameMailbox::take_buffer() {
  std::lock_guard lock(mu_);
  if (latest_) {
    std::vector<uint8_t> buf = std::move(latest_->pixels);
    latest_.reset();
    return buf;
  }
  if (spare_) {
    std::vector<uint8_t> buf = std::move(*spare_);
    spare_.reset();
    return buf;
  }
  return {};
}

void FrameMailbox::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

FrameMailbox::Taken FrameMailbox::take_wait(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!latest_ && !closed_) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    // Whole milliseconds rounded up, so a short wait never spins.
    cv_.wait_for(lock, std::chrono::ceil<std::chrono::milliseconds>(left));
  }
  Taken out;
  if (latest_) {
    out.frame = std::move(latest_);
    latest_.reset();
  } else {
    out.closed = closed_;
  }
  return out;
}

void FrameMailbox::return_buffer(std::vector<uint8_t> buffer) {
  std::optional<std::vector<uint8_t>> old;
  std::lock_guard lock(mu_);
  old = std::move(spare_);
  spare_ = std::move(buffer);
}

void FrameMailbox::clear() {
  std::optional<CapturedFrame> frame;
  std::optional<std::vector<uint8_t>> spare;
  std::lock_guard lock(mu_);
  frame = std::move(latest_);
  latest_.reset();
  spare = std::move(spare_);
  spare_.reset();
}

}  // namespace quelt

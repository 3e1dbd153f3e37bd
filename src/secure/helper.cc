#include "secure/helper.h"

#include <memory>
#include <variant>

#include "base/job_worker.h"
#include "base/thread_name.h"
#include "proto/framing.h"

namespace quelt {

void SecureFrameOutlet::start(std::shared_ptr<SecureWriter> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
  video_on_ = true;
}

void SecureFrameOutlet::stop() {
  std::lock_guard lock(mu_);
  video_on_ = false;
}

bool SecureFrameOutlet::end(const std::shared_ptr<SecureWriter>& sink) {
  std::lock_guard lock(mu_);
  if (sink_ != sink) return false;
  sink_.reset();
  video_on_ = false;
  return true;
}

bool SecureFrameOutlet::video_on() const {
  std::lock_guard lock(mu_);
  return video_on_;
}

void SecureFrameOutlet::send_frame(const SecureFrame& frame) {
  std::shared_ptr<SecureWriter> sink;
  {
    std::lock_guard lock(mu_);
    if (!video_on_) return;
    sink = sink_;
  }
  if (sink) sink->send_frame(frame);
}

SecureCaptureState::~SecureCaptureState() {
  if (upkeep_.joinable()) {
    upkeep_.request_stop();
    upkeep_wake_.notify_all();
    upkeep_.join();
  }
}

void SecureCaptureState::set_bitrate(uint32_t bps) {
  std::lock_guard lock(mu_);
  if (capture_) capture_->set_bitrate(bps);
}

void SecureCaptureState::request_keyframe(uint8_t display) {
  std::lock_guard lock(mu_);
  if (capture_) capture_->request_keyframe(display);
}

void SecureCaptureState::video(bool on, const std::shared_ptr<SecureWriter>& sink) {
  std::lock_guard lock(mu_);
  if (!on) {
    if (!capture_) return;
    outlet_->stop();
    capture_->set_paused(true);
    return;
  }
  // A capture that couldn't open is tried again by the upkeep and at the
  // next video-on.
  if (!capture_) {
    auto opened = open_(*this);
    if (opened) {
      capture_ = std::move(*opened);
    } else {
      log("secure helper: can't capture the secure desktop yet (" + opened.message() + ")");
    }
  }
  if (!upkeep_.joinable()) upkeep_ = std::jthread([this](std::stop_token stop) { upkeep_loop(stop); });
  outlet_->start(sink);
  if (capture_) {
    capture_->set_paused(false);
    capture_->request_keyframe(kSecureAllDisplays);
  }
}

void SecureCaptureState::connection_ended(const std::shared_ptr<SecureWriter>& sink) {
  std::lock_guard lock(mu_);
  if (!outlet_->end(sink)) return;
  if (capture_) capture_->set_paused(true);
}

bool SecureCaptureState::exists() const {
  std::lock_guard lock(mu_);
  return capture_ != nullptr;
}

void SecureCaptureState::upkeep_pass() {
  std::lock_guard pass(upkeep_mu_);
  Result<void> kept;
  SecureCapture* capture = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!outlet_->video_on()) return;
    if (!capture_) {
      auto opened = open_(*this);
      if (opened) {
        capture_ = std::move(*opened);
        capture_->set_paused(false);
        capture_->request_keyframe(kSecureAllDisplays);
      } else {
        kept = opened.error();
      }
    } else {
      capture = capture_.get();
    }
  }
  // The capture lives as long as the state: checking it needs no lock, so
  // frames keep flowing meanwhile.
  if (capture) kept = capture->upkeep();
  if (kept.ok()) {
    upkeep_failing_ = false;
  } else if (!upkeep_failing_) {
    upkeep_failing_ = true;
    log("secure helper: still can't capture the secure desktop (" + kept.message() + ")");
  }
}

void SecureCaptureState::upkeep_loop(std::stop_token stop) {
  set_thread_name("quelt-secure-upkeep");
  std::mutex mu;
  std::unique_lock lock(mu);
  while (!upkeep_wake_.wait_for(lock, stop, upkeep_period_, [] { return false; })) {
    if (stop.stop_requested()) return;
    lock.unlock();
    upkeep_pass();
    lock.lock();
  }
}

void secure_helper_serve(int fd, const SecureHelperParts& parts) {
  const SecureHello& hello = secure_hello_ours();
  if (!fd_write_all(fd, hello)) return;
  auto writer = std::make_shared<SecureWriter>([fd](std::span<const uint8_t> b) { return fd_write_all(fd, b); });
  SecureInjectTarget* inject = parts.inject;
  // The host sends text as chunks; only the input thread touches the joiner.
  auto text = std::make_shared<TextJoinState>();
  {
    // Operations reach the input thread in their order on the stream.
    JobWorker input("quelt-inject");
    SecureReadExact read = [fd](std::span<uint8_t> out) { return fd_read_exact(fd, out); };
    while (auto op = secure_read_op(read)) {
      switch (op->op) {
        case SecureHelperOp::kBitrate: parts.capture->set_bitrate(op->bitrate()); break;
        case SecureHelperOp::kKeyframe: parts.capture->request_keyframe(op->display()); break;
        case SecureHelperOp::kVideo: parts.capture->video(op->video_on(), writer); break;
        case SecureHelperOp::kInput:
          if (auto event = op->event()) {
            input.post([inject, text, e = *event] {
              if (!std::holds_alternative<Text>(e)) return inject->event(e);
              if (auto whole = proto_text_join(*text, e)) inject->type_text(*whole);
            });
          }
          break;
        case SecureHelperOp::kMove: input.post([inject, x = op->x(), y = op->y()] { inject->move_to(x, y); }); break;
        case SecureHelperOp::kPaste: input.post([inject] { inject->paste(); }); break;
        case SecureHelperOp::kRelease:
          // A text cut short by a release is never typed.
          input.post([inject, text] {
            *text = TextJoinState{};
            inject->release();
          });
          break;
        case SecureHelperOp::kSas:
          if (parts.sas) parts.sas();
          break;
      }
    }
    parts.capture->connection_ended(writer);
    // Nothing stays held for the next host.
    input.post([inject] { inject->release(); });
  }
  if (parts.log) parts.log("secure helper: host disconnected");
}

}  // namespace quelt

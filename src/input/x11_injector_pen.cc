// The pen of the X injector: in range, absolute moves and the left button
// become frames of the virtual pen device; everything else stays mouse and
// keyboard input.
#include <spdlog/spdlog.h>

#include "input/x11_injector.h"

namespace quelt {

void X11Injector::pen_event(const Pen& e) {
  if (!e.near) {
    if (pen_near_) pen_leave();
    return;
  }
  if (!pen_device_ && !pen_failed_) {
    int32_t w = 1, h = 1;
    sink_->screen_size(w, h);
    auto made = pen_factory_ ? pen_factory_(w, h)
                             : Result<std::unique_ptr<PenDevice>>(make_error("no pen device on this desktop"));
    if (made.ok()) {
      pen_device_ = std::move(*made);
    } else {
      pen_failed_ = true;
      spdlog::info("input: no pen injection ({}); the pen works as a mouse", made.message());
    }
  }
  const bool was_near = pen_near_;
  pen_near_ = true;
  pen_values_ = PenValues{e.pressure, e.twist, e.tilt_x, e.tilt_y};
  if (!was_near && pen_device_) {
    // A left button held as the mouse would stay down under the pen.
    if (buttons_down_[0]) {
      buttons_down_[0] = false;
      sink_->button(1, false);
      sink_->flush();
    }
    pen_inject(PenFrameKind::Hover);
  }
}

void X11Injector::pen_leave() {
  if (pen_near_ && pen_device_) {
    if (buttons_down_[0]) {
      buttons_down_[0] = false;
      pen_inject(PenFrameKind::Up);
    }
    pen_inject(PenFrameKind::Leave);
  }
  pen_near_ = false;
}

void X11Injector::pen_inject(PenFrameKind kind) {
  if (!pen_device_ || !pen_near_ || !pointer_) return;
  auto sent = pen_device_->send(pen_frame(kind, pen_values_, pointer_->first, pointer_->second));
  if (!sent.ok()) spdlog::debug("input: pen {} not injected: {}", static_cast<int>(kind), sent.message());
}

}  // namespace quelt

#include "input/pen.h"

#include <algorithm>
#include <cmath>

namespace quelt {

PenReport pen_frame(PenFrameKind kind, const PenValues& v, int32_t x, int32_t y) {
  PenReport r;
  r.x = x;
  r.y = y;
  r.in_range = kind != PenFrameKind::Leave;
  r.touching = kind == PenFrameKind::Down || kind == PenFrameKind::Drag;
  if (r.touching) {
    const float p = v.pressure;
    r.pressure = std::isfinite(p)
                     ? std::max<int32_t>(1, static_cast<int32_t>(std::round(std::clamp(p, 0.0f, 1.0f) * 1024.0f)))
                     : 1;
  }
  if (std::isfinite(v.twist)) {
    double deg = std::fmod(std::round(static_cast<double>(v.twist)), 360.0);
    if (deg < 0) deg += 360.0;
    r.rotation = static_cast<int32_t>(deg) % 360;
  }
  r.tilt_x = std::clamp<int32_t>(v.tilt_x, -90, 90);
  r.tilt_y = std::clamp<int32_t>(v.tilt_y, -90, 90);
  return r;
}

namespace {

class UinputPenDevice : public PenDevice {
 public:
  explicit UinputPenDevice(std::unique_ptr<UinputPen> pen) : pen_(std::move(pen)) {}
  Result<void> send(const PenReport& report) override { return pen_->send(report); }

 private:
  std::unique_ptr<UinputPen> pen_;
};

}  // namespace

PenDeviceFactory uinput_pen_factory() {
  return [](int32_t width, int32_t height) -> Result<std::unique_ptr<PenDevice>> {
    auto pen = UinputPen::create(width, height);
    if (!pen.ok()) return pen.error();
    return std::unique_ptr<PenDevice>(std::make_unique<UinputPenDevice>(std::move(*pen)));
  };
}

}  // namespace quelt

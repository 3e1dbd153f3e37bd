#include "secure/greeter_x11.h"

#include <algorithm>

#include "desktop/desktop.h"
#include "desktop/x11_input.h"
#include "input/x11_injector.h"

namespace quelt {
namespace {

class GreeterInject : public SecureInjectTarget {
 public:
  GreeterInject(std::unique_ptr<InputSink> sink, ScreenRect screen)
      : screen_(screen), injector_(std::move(sink), 0, [screen](uint32_t) { return std::optional(screen); }) {}
  void event(const InputEvent& event) override { injector_.handle_event(event); }
  void move_to(int32_t x, int32_t y) override {
    // The injector takes fractions of a display whose last pixel is 1.0.
    auto fraction = [](double v, double origin, double size) {
      return static_cast<float>(size > 1 ? std::clamp((v - origin) / (size - 1), 0.0, 1.0) : 0.0);
    };
    injector_.move_to_display(0, fraction(x, screen_.x, screen_.width), fraction(y, screen_.y, screen_.height));
  }
  void paste() override { injector_.paste(); }
  void release() override { injector_.release_all(); }

 private:
  ScreenRect screen_;
  X11Injector injector_;
};

}  // namespace

Result<std::unique_ptr<SecureInjectTarget>> secure_greeter_inject(const std::string& display) {
  auto outputs = x11_capture_platform(display)->list_outputs();
  if (!outputs) return outputs.error();
  if (outputs->empty()) return make_error("the greeter's display has no monitors");
  double x0 = outputs->front().x, y0 = outputs->front().y, x1 = x0, y1 = y0;
  for (const OutputEntry& o : *outputs) {
    x0 = std::min(x0, o.x);
    y0 = std::min(y0, o.y);
    x1 = std::max(x1, o.x + o.width);
    y1 = std::max(y1, o.y + o.height);
  }
  auto sink = x11_input_open(display);
  if (!sink) return sink.error();
  return std::unique_ptr<SecureInjectTarget>(
      std::make_unique<GreeterInject>(std::move(*sink), ScreenRect{x0, y0, x1 - x0, y1 - y0}));
}

}  // namespace quelt

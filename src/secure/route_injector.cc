#include "secure/route_injector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quelt {

SecureRoutingInjector::SecureRoutingInjector(std::shared_ptr<InputInjector> local, std::function<SecureLink*()> link,
                                             DisplayRectLookup rects)
    : local_(std::move(local)), link_(std::move(link)), rects_(std::move(rects)) {}

SecureLink* SecureRoutingInjector::routed() const {
  SecureLink* link = link_ ? link_() : nullptr;
  return link != nullptr && link->route() ? link : nullptr;
}

SecureLink* SecureRoutingInjector::route_select() {
  SecureLink* link = routed();
  const bool helper = link != nullptr;
  bool was = false;
  {
    std::lock_guard lock(mu_);
    was = std::exchange(via_helper_, helper);
  }
  if (was == helper) return link;
  if (!was) {
    local_->release_all();
  } else if (SecureLink* left = link_ ? link_() : nullptr) {
    // A helper whose connection went lets go by itself.
    left->send(secure_op_plain(SecureHelperOp::kRelease));
  }
  return link;
}

std::array<int32_t, 2> SecureRoutingInjector::pixels(uint32_t display, float x, float y) const {
  const ScreenRect r = rects_ ? rects_(display).value_or(ScreenRect{}) : ScreenRect{};
  auto at = [](double origin, double size, float f) {
    const double v = origin + std::clamp(double(f), 0.0, 1.0) * std::max(0.0, size - 1);
    return static_cast<int32_t>(std::lround(v));
  };
  return {at(r.x, r.width, x), at(r.y, r.height, y)};
}

void SecureRoutingInjector::handle_event(const InputEvent& event) {
  SecureLink* link = route_select();
  if (link == nullptr) return local_->handle_event(event);
  const auto to_pixels = [this](const MouseMove& m) {
    uint32_t display = 0;
    {
      std::lock_guard lock(mu_);
      display = m.stream < displays_.size() ? displays_[m.stream] : displays_.front();
    }
    return pixels(display, m.x, m.y);
  };
  for (const SecureOp& op : secure_ops_for_event(event, to_pixels)) link->send(op);
}

void SecureRoutingInjector::paste() {
  if (SecureLink* link = route_select()) {
    link->send(secure_op_plain(SecureHelperOp::kPaste));
    return;
  }
  local_->paste();
}

void SecureRoutingInjector::release_all() {
  local_->release_all();
  if (SecureLink* link = link_ ? link_() : nullptr) link->send(secure_op_plain(SecureHelperOp::kRelease));
}

void SecureRoutingInjector::set_stream_displays(std::vector<uint32_t> displays) {
  {
    std::lock_guard lock(mu_);
    displays_ = displays.empty() ? std::vector<uint32_t>{0} : displays;
  }
  local_->set_stream_displays(std::move(displays));
}

void SecureRoutingInjector::move_to_display(uint32_t display, float x, float y) {
  if (SecureLink* link = route_select()) {
    auto [px, py] = pixels(display, x, y);
    link->send(secure_op_move(px, py));
    return;
  }
  local_->move_to_display(display, x, y);
}

bool SecureRoutingInjector::type_text(const std::string& text) {
  if (SecureLink* link = route_select()) return link->send_text(text);
  return local_->type_text(text);
}

}  // namespace quelt

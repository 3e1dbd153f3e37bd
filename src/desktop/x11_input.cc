#include "desktop/x11_input.h"

#include <spdlog/spdlog.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "desktop/x11_conn.h"

namespace quelt {

namespace {

constexpr uint32_t kShiftL = 0xffe1;
constexpr uint32_t kUp = 0xff52;
constexpr uint8_t kUpEvdev = 111;

class XTestSink final : public InputSink {
 public:
  explicit XTestSink(std::optional<std::string> display) : display_(std::move(display)) {}

  Result<void> connect() {
    auto conn = x11::Conn::open(display_);
    if (!conn.ok()) return conn.error();
    auto c = (*conn)->c();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
    if (ext == nullptr || !ext->present) return make_error("the X server has no XTEST extension");
    x11::Reply<xcb_test_get_version_reply_t> version(
        xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
    if (!version) return make_error("the X server's XTEST extension doesn't answer");
    conn_ = std::move(*conn);
    width_ = conn_->screen()->width_in_pixels;
    height_ = conn_->screen()->height_in_pixels;
    // Root size changes (RandR) arrive as ConfigureNotify.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, conn_->root(), XCB_CW_EVENT_MASK, &mask);
    borrowed_.clear();
    down_.clear();
    load_keymap(true);
    return {};
  }

  void screen_size(int32_t& width, int32_t& height) override {
    if (ready()) drain_events();
    width = width_;
    height = height_;
  }

  void move_absolute(int32_t x, int32_t y) override {
    if (!ready()) return;
    fake(XCB_MOTION_NOTIFY, 0, conn_->root(), clamp16(x), clamp16(y));
  }

  void move_relative(int32_t dx, int32_t dy) override {
    if (!ready()) return;
    fake(XCB_MOTION_NOTIFY, 1, XCB_NONE, clamp16(dx), clamp16(dy));
  }

  void button(uint8_t button, bool down) override {
    if (!ready()) return;
    fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_NONE, 0, 0);
  }

  bool key(const KeyInfo& key, bool down) override {
    if (!ready()) return false;
    drain_events();
    std::optional<uint8_t> code;
    if (!down) {
      if (auto it = down_.find(key.keysym); it != down_.end()) {
        code = it->second;
        down_.erase(it);
      }
    }
    if (!code && evdev_ && key.position != 0 && key.position + 8 <= max_ && has_symbols(key.position + 8)) {
      code = static_cast<uint8_t>(key.position + 8);
    }
    if (!code) {
      int level = 0;
      code = keycode_of(key.keysym, level, per_);
    }
    if (!code && down) code = borrow(key.keysym);
    if (!code) return false;
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code, XCB_NONE, 0, 0);
    if (down) down_[key.keysym] = *code;
    return true;
  }

  bool type_char(char32_t c) override {
    if (!ready()) return false;
    drain_events();
    const uint32_t sym = keysym_for_char(c);
    int level = 0;
    auto code = keycode_of(sym, level, 2);
    std::optional<uint8_t> shift;
    if (code && level == 1) {
      int l = 0;
      shift = keycode_of(kShiftL, l, 1);
      if (!shift) code.reset();
    }
    if (!code) {
      code = borrow(sym);
      if (!code) return false;
    }
    if (shift) fake(XCB_KEY_PRESS, *shift, XCB_NONE, 0, 0);
    fake(XCB_KEY_PRESS, *code, XCB_NONE, 0, 0);
    fake(XCB_KEY_RELEASE, *code, XCB_NONE, 0, 0);
    if (shift) fake(XCB_KEY_RELEASE, *shift, XCB_NONE, 0, 0);
    return true;
  }

  void text_done() override {
    if (!ready()) return;
    std::vector<xcb_keysym_t> none(per_, 0);
    for (auto it = borrowed_.begin(); it != borrowed_.end();) {
      const bool held = std::any_of(down_.begin(), down_.end(), [&](const auto& d) { return d.second == it->second; });
      if (held) {
        ++it;
        continue;
      }
      xcb_change_keyboard_mapping(conn_->c(), 1, it->second, per_, none.data());
      it = borrowed_.erase(it);
    }
  }

  void sync() override {
    if (!conn_ || conn_->broken()) return;
    x11::Reply<xcb_get_input_focus_reply_t> r(
        xcb_get_input_focus_reply(conn_->c(), xcb_get_input_focus(conn_->c()), nullptr));
  }

  void flush() override {
    if (!conn_) return;
    xcb_flush(conn_->c());
    drain_events();
  }

 private:
  static int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

  void fake(uint8_t type, uint8_t detail, xcb_window_t root, int16_t x, int16_t y) {
    xcb_test_fake_input(conn_->c(), type, detail, XCB_CURRENT_TIME, root, x, y, XCB_NONE);
  }

  bool ready() {
    if (conn_ && !conn_->broken()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < retry_at_) return false;
    retry_at_ = now + std::chrono::seconds(1);
    if (conn_) spdlog::warn("input: the X connection broke ({}); opening it again", conn_->broken_error().message);
    conn_.reset();
    if (auto ok = connect(); !ok.ok()) {
      spdlog::warn("input: {}", ok.message());
      return false;
    }
    return true;
  }

  void drain_events() {
    bool reload = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_->c())) {
      const uint8_t type = ev->response_type & 0x7f;
      if (type == 0) {
        spdlog::debug("input: {}", x11::error_text(reinterpret_cast<xcb_generic_error_t*>(ev)));
      } else if (type == XCB_MAPPING_NOTIFY) {
        reload = true;
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        auto* cn = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
        if (cn->window == conn_->root()) {
          width_ = cn->width;
          height_ = cn->height;
        }
      }
      std::free(ev);
    }
    if (reload) load_keymap(false);
  }

  void load_keymap(bool first) {
    auto c = conn_->c();
    const xcb_setup_t* setup = xcb_get_setup(c);
    min_ = setup->min_keycode;
    max_ = setup->max_keycode;
    x11::Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, min_, static_cast<uint8_t>(max_ - min_ + 1)), nullptr));
    if (!r) return;
    per_ = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get()));
    if (!first) return;
    // Servers with evdev keycodes put the arrow Up at 111; others elsewhere.
    evdev_ = per_ > 0 && at(kUpEvdev, 0) == kUp;
    spares_.clear();
    for (int k = max_; k >= min_; --k) {
      if (!has_symbols(static_cast<uint8_t>(k))) spares_.push_back(static_cast<uint8_t>(k));
    }
    next_spare_ = 0;
  }

  xcb_keysym_t at(int keycode, int level) const {
    const size_t i = static_cast<size_t>(keycode - min_) * per_ + static_cast<size_t>(level);
    return keycode >= min_ && keycode <= max_ && level < per_ && i < syms_.size() ? syms_[i] : 0;
  }

  bool has_symbols(int keycode) const {
    for (int l = 0; l < per_; ++l) {
      if (at(keycode, l) != 0) return true;
    }
    return false;
  }

  // The keycode with `sym` at the lowest level below `levels`.
  std::optional<uint8_t> keycode_of(uint32_t sym, int& level, int levels) const {
    for (int l = 0; l < std::min<int>(levels, per_); ++l) {
      for (int k = min_; k <= max_; ++k) {
        if (at(k, l) == sym) {
          level = l;
          return static_cast<uint8_t>(k);
        }
      }
    }
    return std::nullopt;
  }

  // Maps `sym` onto a key without symbols. Spare keys are taken in turn, so
  // a client still reading the key before last sees the symbol it was typed with.
  std::optional<uint8_t> borrow(uint32_t sym) {
    if (auto it = borrowed_.find(sym); it != borrowed_.end()) return it->second;
    if (spares_.empty() || per_ == 0) return std::nullopt;
    for (size_t tries = 0; tries < spares_.size(); ++tries) {
      const uint8_t code = spares_[next_spare_++ % spares_.size()];
      const bool held = std::any_of(down_.begin(), down_.end(), [&](const auto& d) { return d.second == code; });
      if (held) continue;
      std::erase_if(borrowed_, [&](const auto& b) { return b.second == code; });
      std::vector<xcb_keysym_t> syms(per_, 0);
      syms[0] = sym;
      if (per_ > 1) syms[1] = sym;
      xcb_change_keyboard_mapping(conn_->c(), 1, code, per_, syms.data());
      borrowed_[sym] = code;
      return code;
    }
    return std::nullopt;
  }

  std::optional<std::string> display_;
  std::unique_ptr<x11::Conn> conn_;
  std::chrono::steady_clock::time_point retry_at_{};
  int32_t width_ = 1, height_ = 1;
  uint8_t min_ = 8, max_ = 255, per_ = 0;
  std::vector<xcb_keysym_t> syms_;
  bool evdev_ = false;
  std::vector<uint8_t> spares_;
  size_t next_spare_ = 0;
  std::map<uint32_t, uint8_t> borrowed_;  // keysym -> spare keycode mapped to it
  std::map<uint32_t, uint8_t> down_;      // keysym -> keycode pressed for it
};

}  // namespace

Result<std::unique_ptr<InputSink>> x11_input_open(const std::optional<std::string>& display) {
  auto sink = std::make_unique<XTestSink>(display);
  if (auto ok = sink->connect(); !ok.ok()) return ok.error();
  return std::unique_ptr<InputSink>(std::move(sink));
}

}  // namespace quelt

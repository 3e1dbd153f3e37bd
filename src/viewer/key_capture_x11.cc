// The capture's X11 side: a connection of its own on the `quelt-viewer-keys`
// thread, an XInput 2 grab of the keyboard on the named window while it has
// the focus, and for relative moves the pointer's raw motion with the
// pointer put back where it was held.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "base/thread_name.h"
#include "base/unique_fd.h"
#include "viewer/key_capture.h"

namespace quelt::viewer {
namespace {

// Unlike Windows' hooks, X hands grabbed input to the grabbing client alone,
// so a key without a wire keycode can't be let through while a grab is held.
// For the same reason the pointer is never grabbed: a grab would take its
// buttons and wheel from the window too. Raw motion comes whatever the
// pointer is over, and the warp back makes none.

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

constexpr uint16_t kModControl = XCB_MOD_MASK_CONTROL;
constexpr uint16_t kModAlt = XCB_MOD_MASK_1;

class X11Capture {
 public:
  X11Capture(xcb_connection_t* c, uint32_t window, InputSink sink, std::function<void()> escape,
             std::shared_ptr<const std::atomic<bool>> swap, std::shared_ptr<const std::atomic<bool>> relative)
      : c_(c),
        window_(window),
        logic_(std::move(sink), std::move(swap)),
        escape_(std::move(escape)),
        relative_(std::move(relative)) {}
  ~X11Capture() {
    stop();
    xcb_disconnect(c_);
  }

  // Finds the devices and listens for the window's focus; false without a keyboard.
  bool prepare() {
    auto ext = xcb_get_extension_data(c_, &xcb_input_id);
    if (!ext || !ext->present) return false;
    xi_opcode_ = ext->major_opcode;
    auto version = reply(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    if (!version || version->major_version < 2) return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto devices =
        reply(xcb_input_xi_query_device_reply(c_, xcb_input_xi_query_device(c_, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!devices) return false;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
         xcb_input_xi_device_info_next(&it)) {
      const xcb_input_xi_device_info_t* d = it.data;
      const std::string name(xcb_input_xi_device_info_name(d), xcb_input_xi_device_info_name_length(d));
      if (d->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD && !keyboard_) keyboard_ = d->deviceid;
      if (d->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER && !pointer_) pointer_ = d->deviceid;
      if (name.find("XTEST") != std::string::npos) xtest_.push_back(d->deviceid);
    }
    if (!keyboard_) return false;
    const uint32_t focus_mask = XCB_EVENT_MASK_FOCUS_CHANGE;
    auto changed =
        xcb_request_check(c_, xcb_change_window_attributes_checked(c_, window_, XCB_CW_EVENT_MASK, &focus_mask));
    if (changed) {
      std::free(changed);
      return false;
    }
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return wake_.valid();
  }

  void start() {
    thread_ = std::thread([this] {
      set_thread_name("quelt-viewer-keys");
      run();
    });
  }

  void stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

  KeyCapture& logic() { return logic_; }

 private:
  bool focused() {
    auto focus = reply(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return focus && focus->focus == window_;
  }

  bool grab(xcb_input_device_id_t device, uint32_t mask) {
    auto r = reply(xcb_input_xi_grab_device_reply(
        c_,
        xcb_input_xi_grab_device(c_, window_, XCB_CURRENT_TIME, XCB_NONE, device, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                 XCB_INPUT_GRAB_MODE_22_ASYNC, 0, 1, &mask),
        nullptr));
    return r && r->status == XCB_GRAB_STATUS_SUCCESS;
  }

  void grab_keyboard() {
    if (!keyboard_grabbed_) {
      keyboard_grabbed_ = grab(keyboard_, XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE);
    }
  }

  void select_raw_motion(bool on) {
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_MOTION} : 0u};
    xcb_input_xi_select_events(c_, root_, 1, &mask.head);
  }

  std::optional<std::pair<int16_t, int16_t>> pointer_at() {
    auto at = reply(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!at) return std::nullopt;
    return std::pair{at->root_x, at->root_y};
  }

  // The pointer is held while the host wants relative moves and the window has the focus.
  void follow_relative_flag() {
    const bool want = keyboard_grabbed_ && pointer_ && relative_ && relative_->load(std::memory_order_relaxed);
    if (want && !pointer_held_) {
      auto at = pointer_at();
      if (!at) return;
      std::tie(held_x_, held_y_) = *at;
      select_raw_motion(true);
      pointer_held_ = true;
    } else if (!want && pointer_held_) {
      select_raw_motion(false);
      pointer_held_ = false;
    }
  }

  void release_grabs(bool send_keys_up) {
    if (pointer_held_) select_raw_motion(false);
    if (keyboard_grabbed_) xcb_input_xi_ungrab_device(c_, XCB_CURRENT_TIME, keyboard_);
    pointer_held_ = keyboard_grabbed_ = false;
    xcb_flush(c_);
    if (send_keys_up) logic_.release_all();
  }

  bool injected(xcb_input_device_id_t source) const {
    for (auto id : xtest_) {
      if (id == source) return true;
    }
    return false;
  }

  // True when the escape action is due.
  bool handle(const xcb_generic_event_t* ev) {
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
      const auto* f = reinterpret_cast<const xcb_focus_in_event_t*>(ev);
      // Our own grabs make focus events too; only real moves of the focus count.
      if (f->mode == XCB_NOTIFY_MODE_GRAB || f->mode == XCB_NOTIFY_MODE_UNGRAB) return false;
      // The event's details vary with where the focus came from and went;
      // whether the window holds it now is what counts.
      want_grab_ = focused();
      if (want_grab_) {
        grab_keyboard();
      } else if (keyboard_grabbed_) {
        release_grabs(true);
      }
      return false;
    }
    if (type != XCB_GE_GENERIC) return false;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
    if (ge->extension != xi_opcode_) return false;
    if (ge->event_type == XCB_INPUT_KEY_PRESS || ge->event_type == XCB_INPUT_KEY_RELEASE) {
      if (!keyboard_grabbed_) return false;
      const auto* k = reinterpret_cast<const xcb_input_key_press_event_t*>(ev);
      const bool ctrl_alt = (k->mods.effective & (kModControl | kModAlt)) == (kModControl | kModAlt);
      const auto outcome = logic_.key(static_cast<uint16_t>(k->detail - 8), ge->event_type == XCB_INPUT_KEY_PRESS,
                                      injected(k->sourceid), ctrl_alt);
      return outcome == KeyCapture::Outcome::kEscape;
    }
    if (ge->event_type == XCB_INPUT_RAW_MOTION && pointer_held_) {
      const auto* m = reinterpret_cast<const xcb_input_raw_motion_event_t*>(ev);
      if (injected(m->sourceid)) return false;
      // Where the motion took the pointer; still the held place (motion
      // already put back) is a zero move, not sent.
      auto at = pointer_at();
      if (!at) return false;
      if (logic_.move(static_cast<float>(at->first - held_x_), static_cast<float>(at->second - held_y_))) {
        xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, held_x_, held_y_);
        xcb_flush(c_);
      }
    }
    return false;
  }

  void run() {
    want_grab_ = focused();
    if (want_grab_) grab_keyboard();
    follow_relative_flag();
    xcb_flush(c_);
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        const bool escape = handle(ev);
        std::free(ev);
        // After the event, with nothing of the capture borrowed.
        if (escape && escape_) escape_();
      }
      if (xcb_connection_has_error(c_)) {
        logic_.release_all();  // the server took the grabs with the connection
        keyboard_grabbed_ = pointer_held_ = false;
        return;
      }
      // A grab another client held (a window manager switching windows)
      // is tried again while the focus stays.
      if (want_grab_ && !keyboard_grabbed_) grab_keyboard();
      follow_relative_flag();
      xcb_flush(c_);
      // The relative flag has no event of its own: look again now and then.
      if (::poll(fds, 2, 50) > 0 && (fds[1].revents & POLLIN)) break;
    }
    release_grabs(false);  // the keys go up from the caller, after the thread
  }

  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_window_t root_ = 0;
  uint8_t xi_opcode_ = 0;
  xcb_input_device_id_t keyboard_ = 0, pointer_ = 0;
  std::vector<xcb_input_device_id_t> xtest_;
  KeyCapture logic_;
  std::function<void()> escape_;
  std::shared_ptr<const std::atomic<bool>> relative_;
  bool want_grab_ = false;  // the window has the focus
  bool keyboard_grabbed_ = false, pointer_held_ = false;
  int16_t held_x_ = 0, held_y_ = 0;
  UniqueFd wake_;
  std::thread thread_;
};

thread_local std::unique_ptr<X11Capture> t_capture;

}  // namespace

bool viewer_hook_keys(uint32_t window, const std::string& display, InputSink sink, std::function<void()> escape,
                      std::shared_ptr<const std::atomic<bool>> swap,
                      std::shared_ptr<const std::atomic<bool>> relative) {
  if (t_capture) return false;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  auto capture =
      std::make_unique<X11Capture>(c, window, std::move(sink), std::move(escape), std::move(swap), std::move(relative));
  if (!capture->prepare()) return false;
  capture->start();
  t_capture = std::move(capture);
  return true;
}

void viewer_unhook_keys() {
  std::unique_ptr<X11Capture> capture = std::move(t_capture);
  if (!capture) return;
  capture->stop();
  capture->logic().release_all();
}

}  // namespace quelt::viewer

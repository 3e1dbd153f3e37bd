// The local-input helper: XInput 2 raw events on the root window stamp the
// block; while the host sets `block`, every keyboard and pointer but the
// core XTest ones is grabbed, so its input reaches nobody.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "base/clock.h"
#include "base/number.h"
#include "base/process_thread.h"
#include "base/thread_name.h"
#include "desktop/local_input.h"

namespace quelt {

namespace {

template <class T>
struct Freed {
  T* p;
  ~Freed() { std::free(p); }
};

constexpr uint32_t kInputMask = XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE |
                                XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE |
                                XCB_INPUT_XI_EVENT_MASK_MOTION;
constexpr uint32_t kRawMask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                              XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_HIERARCHY;

class Hooks {
 public:
  Hooks(xcb_connection_t* c, LocalInputShm* shm) : c_(c), shm_(shm) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    opcode_ = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
  }

  // Raw events of every device on the root window.
  bool select() {
    struct {
      xcb_input_event_mask_t head;
      uint32_t mask;
    } m{{XCB_INPUT_DEVICE_ALL, 1}, kRawMask};
    Freed<xcb_generic_error_t> err{xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, root_, 1, &m.head))};
    if (err.p != nullptr) return false;
    refresh_devices();
    return true;
  }

  // Until the display goes: events stamped, grabs following `block`.
  void run() {
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    for (;;) {
      follow_block();
      xcb_flush(c_);
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        handle(e);
        std::free(e);
      }
      if (xcb_connection_has_error(c_)) return;
      // A clear lets go within this poll's spacing.
      ::poll(&p, 1, 20);
    }
  }

 private:
  void refresh_devices() {
    core_xtest_.clear();
    others_.clear();
    Freed<xcb_input_xi_query_device_reply_t> r{
        xcb_input_xi_query_device_reply(c_, xcb_input_xi_query_device(c_, XCB_INPUT_DEVICE_ALL), nullptr)};
    if (r.p == nullptr) return;
    for (auto it = xcb_input_xi_query_device_infos_iterator(r.p); it.rem > 0; xcb_input_xi_device_info_next(&it)) {
      const auto* info = it.data;
      std::string name(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
      if (name == "Virtual core XTEST pointer" || name == "Virtual core XTEST keyboard") {
        core_xtest_.insert(info->deviceid);
      } else if (info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER ||
                 info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD) {
        others_.insert(info->deviceid);
      }
    }
  }

  void follow_block() {
    const bool want = shm_->block.load() != 0;
    if (want) {
      for (auto id : others_) {
        if (grabbed_.count(id) != 0) continue;
        uint32_t mask = kInputMask;
        Freed<xcb_input_xi_grab_device_reply_t> r{xcb_input_xi_grab_device_reply(
            c_,
            xcb_input_xi_grab_device(c_, root_, XCB_CURRENT_TIME, XCB_NONE, id, XCB_GRAB_MODE_ASYNC,
                                     XCB_GRAB_MODE_ASYNC, 0, 1, &mask),
            nullptr)};
        if (r.p != nullptr && r.p->status == XCB_GRAB_STATUS_SUCCESS) grabbed_.insert(id);
      }
    } else if (!grabbed_.empty()) {
      for (auto id : grabbed_) xcb_input_xi_ungrab_device(c_, XCB_CURRENT_TIME, id);
      grabbed_.clear();
    }
  }

  void stamp(xcb_input_device_id_t source) {
    if (core_xtest_.count(source) != 0) return;
    shm_->last_input_ms.store(unix_time_ms());
  }

  void handle(xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_GE_GENERIC) return;
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
    if (ge->extension != opcode_) return;
    switch (ge->event_type) {
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE:
      case XCB_INPUT_RAW_BUTTON_PRESS:
      case XCB_INPUT_RAW_BUTTON_RELEASE:
      case XCB_INPUT_RAW_MOTION: stamp(reinterpret_cast<xcb_input_raw_key_press_event_t*>(e)->sourceid); break;
      case XCB_INPUT_KEY_PRESS:
      case XCB_INPUT_KEY_RELEASE:
      case XCB_INPUT_BUTTON_PRESS:
      case XCB_INPUT_BUTTON_RELEASE:
      case XCB_INPUT_MOTION:
        // What a grab brings in: swallowed, still stamped.
        stamp(reinterpret_cast<xcb_input_key_press_event_t*>(e)->sourceid);
        break;
      case XCB_INPUT_HIERARCHY: {
        // A device came or went: a new one is grabbed too while blocking.
        std::set<xcb_input_device_id_t> kept;
        for (auto id : grabbed_) kept.insert(id);
        refresh_devices();
        grabbed_.clear();
        for (auto id : kept) {
          if (others_.count(id) != 0) grabbed_.insert(id);
        }
        break;
      }
      default: break;
    }
  }

  xcb_connection_t* c_;
  LocalInputShm* shm_;
  xcb_window_t root_ = 0;
  uint8_t opcode_ = 0;
  std::set<xcb_input_device_id_t> core_xtest_, others_, grabbed_;
};

// Ends this process once the host has ended, taking the block's name along,
// after what the host asked to be done then.
void watch_host(int pidfd, uint32_t pid, const std::function<void()>& after_host) {
  set_thread_name("quelt-hookwatch");
  pollfd p{pidfd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  input_hook_shm_unlink(pid);
  if (after_host) after_host();
  std::_Exit(0);
}

}  // namespace

bool input_hook_mode(const std::vector<std::string>& argv) {
  return argv.size() == 3 && argv[1] == "--quelt-input-hook";
}

Result<void> input_hook_run(std::string_view pid_text, std::function<void()> after_host) {
  auto pid = parse_decimal<uint32_t>(pid_text);
  if (!pid) return make_error("invalid process id");
  auto shm = input_hook_shm(*pid, false);
  if (!shm) return shm.error();
  LocalInputShm* block = *shm;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*pid), 0));
  if (pidfd < 0) return make_error(std::strerror(errno));
  // It ends the process.
  thread_for_process_life("quelt-hook-host", [pidfd, pid = *pid, after = std::move(after_host)]() mutable {
    watch_host(pidfd, pid, std::move(after));
  });

  auto refuse = [&](const char* why) {
    block->hooks.exchange(2);
    return make_error(why);
  };
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return refuse("the display refused the input hooks (no display)");
  }
  const auto* ext = xcb_get_extension_data(c, &xcb_input_id);
  Freed<xcb_input_xi_query_version_reply_t> version{
      ext != nullptr && ext->present ? xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr)
                                     : nullptr};
  if (version.p == nullptr || version.p->major_version < 2 ||
      (version.p->major_version == 2 && version.p->minor_version < 2)) {
    xcb_disconnect(c);
    return refuse("the display refused the input hooks (no XInput 2.2)");
  }
  Hooks hooks(c, block);
  if (!hooks.select()) {
    xcb_disconnect(c);
    return refuse("the display refused the input hooks");
  }
  block->hooks.exchange(1);
  hooks.run();
  xcb_disconnect(c);
  return make_error("the display went away");
}

}  // namespace quelt

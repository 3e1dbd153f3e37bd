#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/unique_fd.h"
#include "platform/game_controllers.h"

namespace quelt {
namespace {

// The key codes read as a controller's buttons: the numbered misc buttons,
// the joystick and gamepad blocks, the d-pad buttons and the extra "trigger
// happy" ones.
constexpr std::pair<uint16_t, uint16_t> kButtonRanges[] = {{BTN_MISC, BTN_9},
                                                           {BTN_JOYSTICK, BTN_THUMBR},
                                                           {BTN_DPAD_UP, BTN_DPAD_RIGHT},
                                                           {BTN_TRIGGER_HAPPY, BTN_TRIGGER_HAPPY40}};
// ABS_X to ABS_HAT3Y: sticks, triggers, throttles and the hats.
constexpr uint16_t kLastAxis = ABS_HAT3Y;
// Events taken from one device per read at most, so a flood can't hold the caller.
constexpr int kMaxEventsPerRead = 4096;

struct Device {
  std::string path;
  UniqueFd fd;
  libevdev* dev = nullptr;
  ~Device() {
    if (dev) libevdev_free(dev);
  }
};

// "event12" gives 12; other names sort after every event device.
long event_number(const std::string& name) {
  if (name.rfind("event", 0) != 0 || name.size() == 5) return -1;
  char* end = nullptr;
  const long n = std::strtol(name.c_str() + 5, &end, 10);
  return *end == '\0' ? n : -1;
}

std::unique_ptr<Device> open_device(const std::string& path) {
  auto d = std::make_unique<Device>();
  d->path = path;
  d->fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!d->fd.valid()) return nullptr;
  if (libevdev_new_from_fd(d->fd.get(), &d->dev) != 0) {
    d->dev = nullptr;
    return nullptr;
  }
  std::vector<uint16_t> keys;
  for (auto [first, last] : kButtonRanges) {
    for (unsigned c = first; c <= last; ++c) {
      if (libevdev_has_event_code(d->dev, EV_KEY, c)) keys.push_back(static_cast<uint16_t>(c));
    }
  }
  if (!controller_qualifies(keys, libevdev_has_property(d->dev, INPUT_PROP_ACCELEROMETER),
                            libevdev_has_property(d->dev, INPUT_PROP_BUTTONPAD))) {
    return nullptr;
  }
  return d;
}

// Takes the device's pending events into libevdev's state; false when the
// device is gone, an error text when it can't be read.
bool drain(Device& d, std::optional<std::string>& error) {
  input_event ev;
  unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
  for (int i = 0; i < kMaxEventsPerRead; ++i) {
    const int rc = libevdev_next_event(d.dev, flag, &ev);
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      flag = LIBEVDEV_READ_FLAG_SYNC;  // events were dropped: catch up with the device's state
    } else if (rc == -EAGAIN && flag == LIBEVDEV_READ_FLAG_SYNC) {
      flag = LIBEVDEV_READ_FLAG_NORMAL;
    } else if (rc == -EAGAIN) {
      return true;
    } else if (rc == -ENODEV) {
      return false;
    } else if (rc < 0) {
      error = std::strerror(-rc);
      return true;
    }
  }
  return true;
}

ControllerDevice snapshot(const Device& d) {
  ControllerDevice out;
  out.path = d.path;
  out.vendor = static_cast<uint16_t>(libevdev_get_id_vendor(d.dev));
  out.product = static_cast<uint16_t>(libevdev_get_id_product(d.dev));
  for (auto [first, last] : kButtonRanges) {
    for (unsigned c = first; c <= last; ++c) {
      if (!libevdev_has_event_code(d.dev, EV_KEY, c)) continue;
      out.buttons.push_back({static_cast<uint16_t>(c), libevdev_get_event_value(d.dev, EV_KEY, c) != 0});
    }
  }
  for (unsigned c = 0; c <= kLastAxis; ++c) {
    const input_absinfo* info = libevdev_get_abs_info(d.dev, c);
    if (!info || !libevdev_has_event_code(d.dev, EV_ABS, c)) continue;
    out.axes.push_back({static_cast<uint16_t>(c), info->minimum, info->maximum, info->value});
  }
  return out;
}

}  // namespace

bool controller_qualifies(const std::vector<uint16_t>& keys, bool accelerometer, bool button_pad) {
  if (accelerometer || button_pad) return false;
  return std::any_of(keys.begin(), keys.end(), [](uint16_t c) { return c >= BTN_JOYSTICK && c < BTN_DIGI; });
}

struct ControllerReader::Impl {
  std::string dir;
  UniqueFd notify;
  bool watching = false;
  bool scanned = false;
  std::vector<std::unique_ptr<Device>> devices;
  std::optional<std::string> list_error;

  // True when the folder changed since the last look (or can't be watched).
  bool changed() {
    if (!notify.valid()) notify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (notify.valid() && !watching) {
      watching = ::inotify_add_watch(notify.get(), dir.c_str(),
                                     IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) >= 0;
      return true;
    }
    if (!watching) return true;
    bool any = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(notify.get(), buf, sizeof buf);
      if (n <= 0) break;
      any = true;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        // The folder itself went away: watch it again once it's back.
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF)) watching = false;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return any;
  }

  void scan() {
    devices.clear();
    list_error.reset();
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      list_error = dir + ": " + std::strerror(errno);
      return;
    }
    std::vector<std::pair<long, std::string>> names;
    while (dirent* e = ::readdir(d)) {
      const long n = event_number(e->d_name);
      if (n >= 0) names.emplace_back(n, e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& [n, name] : names) {
      if (auto dev = open_device(dir + "/" + name)) devices.push_back(std::move(dev));
    }
  }
};

ControllerReader::ControllerReader(std::string dir) : impl_(std::make_unique<Impl>()) { impl_->dir = std::move(dir); }
ControllerReader::~ControllerReader() = default;

ControllerListing ControllerReader::read() {
  Impl& s = *impl_;
  if (s.changed() || !s.scanned) {
    s.scan();
    s.scanned = true;
  }
  ControllerListing out;
  out.error = s.list_error;
  for (auto it = s.devices.begin(); it != s.devices.end();) {
    std::optional<std::string> error;
    if (!drain(**it, error)) {
      it = s.devices.erase(it);  // unplugged: a disconnection, not an error
      continue;
    }
    out.devices.push_back(snapshot(**it));
    out.devices.back().read_error = std::move(error);
    ++it;
  }
  return out;
}

ControllerListing game_controllers_read() {
  static std::mutex mutex;
  static ControllerReader reader;
  std::lock_guard lock(mutex);
  return reader.read();
}

}  // namespace quelt

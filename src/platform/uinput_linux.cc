#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/uinput.h"

#include "base/unique_fd.h"

namespace quelt {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

Error open_error(const std::string& path, int e) {
  return make_error(path + " can't be opened (" + errno_text(e) +
                    "); load the uinput module and give this user write access to it");
}

struct Axis {
  uint16_t code;
  int32_t min, max, fuzz, flat, resolution;
};

struct DeviceLayout {
  std::string name;
  uint16_t bustype = BUS_VIRTUAL, vendor = 0, product = 0, version = 0;
  std::vector<uint16_t> keys;
  std::vector<Axis> axes;
  std::vector<uint16_t> props;
};

int ioctl_int(int fd, unsigned long request, int value) { return ::ioctl(fd, request, value); }

}  // namespace

// One device made through uinput, removed when the object ends.
class UinputDevice {
 public:
  static Result<std::unique_ptr<UinputDevice>> create(const std::string& path, const DeviceLayout& layout) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return open_error(path, errno);
    std::unique_ptr<UinputDevice> dev(new UinputDevice(fd));
    auto fail = [&](const char* step) { return make_error(std::string("uinput: ") + step + ": " + errno_text(errno)); };
    if (!layout.keys.empty()) {
      if (ioctl_int(fd, UI_SET_EVBIT, EV_KEY) < 0) return fail("keys");
      for (uint16_t k : layout.keys) {
        if (ioctl_int(fd, UI_SET_KEYBIT, k) < 0) return fail("key");
      }
    }
    if (!layout.axes.empty()) {
      if (ioctl_int(fd, UI_SET_EVBIT, EV_ABS) < 0) return fail("axes");
      for (const Axis& a : layout.axes) {
        if (ioctl_int(fd, UI_SET_ABSBIT, a.code) < 0) return fail("axis");
        uinput_abs_setup abs{};
        abs.code = a.code;
        abs.absinfo.minimum = a.min;
        abs.absinfo.maximum = a.max;
        abs.absinfo.fuzz = a.fuzz;
        abs.absinfo.flat = a.flat;
        abs.absinfo.resolution = a.resolution;
        if (::ioctl(fd, UI_ABS_SETUP, &abs) < 0) return fail("axis range");
      }
    }
    for (uint16_t p : layout.props) {
      if (ioctl_int(fd, UI_SET_PROPBIT, p) < 0) return fail("property");
    }
    uinput_setup setup{};
    setup.id.bustype = layout.bustype;
    setup.id.vendor = layout.vendor;
    setup.id.product = layout.product;
    setup.id.version = layout.version;
    std::strncpy(setup.name, layout.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0) return fail("setup");
    if (::ioctl(fd, UI_DEV_CREATE) < 0) return fail("create");
    dev->created_ = true;
    return dev;
  }

  ~UinputDevice() {
    if (created_) (void)::ioctl(fd_.get(), UI_DEV_DESTROY);
  }

  // Queues one event; `flush` ends the frame with a report and writes it.
  void add(uint16_t type, uint16_t code, int32_t value) {
    input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    frame_.push_back(ev);
  }

  Result<void> flush() {
    add(EV_SYN, SYN_REPORT, 0);
    const char* p = reinterpret_cast<const char*>(frame_.data());
    size_t left = frame_.size() * sizeof(input_event);
    frame_.clear();
    while (left > 0) {
      const ssize_t n = ::write(fd_.get(), p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return make_error("uinput: " + errno_text(n < 0 ? errno : EIO));
      p += n;
      left -= static_cast<size_t>(n);
    }
    return {};
  }

  std::string sys_name() const {
    char name[64] = {};
    if (::ioctl(fd_.get(), UI_GET_SYSNAME(sizeof(name) - 1), name) < 0) return {};
    return name;
  }

 private:
  explicit UinputDevice(int fd) : fd_(fd) {}
  UniqueFd fd_;
  bool created_ = false;
  std::vector<input_event> frame_;
};

Result<void> uinput_check(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return open_error(path, errno);
  return {};
}

// The pen.

UinputPen::UinputPen(std::unique_ptr<UinputDevice> dev, int32_t width, int32_t height)
    : dev_(std::move(dev)), width_(width), height_(height) {}
UinputPen::~UinputPen() = default;

Result<std::unique_ptr<UinputPen>> UinputPen::create(int32_t width, int32_t height, const std::string& path) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  DeviceLayout layout;
  layout.name = "Quelt virtual pen";
  layout.keys = {BTN_TOOL_PEN, BTN_TOUCH};
  // About 4 units a millimetre, the pixel pitch of a usual screen.
  layout.axes = {
      {ABS_X, 0, width - 1, 0, 0, 4}, {ABS_Y, 0, height - 1, 0, 0, 4}, {ABS_PRESSURE, 0, kPenPressureMax, 0, 0, 0},
      {ABS_TILT_X, -90, 90, 0, 0, 0}, {ABS_TILT_Y, -90, 90, 0, 0, 0},  {ABS_Z, 0, 359, 0, 0, 0}};
  // A pen on the screen itself: positions are screen positions.
  layout.props = {INPUT_PROP_DIRECT};
  auto dev = UinputDevice::create(path, layout);
  if (!dev.ok()) return dev.error();
  return std::unique_ptr<UinputPen>(new UinputPen(std::move(*dev), width, height));
}

Result<void> UinputPen::send(const PenReport& r) {
  dev_->add(EV_KEY, BTN_TOOL_PEN, r.in_range ? 1 : 0);
  if (r.in_range) {
    dev_->add(EV_ABS, ABS_X, std::clamp(r.x, 0, width_ - 1));
    dev_->add(EV_ABS, ABS_Y, std::clamp(r.y, 0, height_ - 1));
    dev_->add(EV_ABS, ABS_TILT_X, std::clamp(r.tilt_x, -90, 90));
    dev_->add(EV_ABS, ABS_TILT_Y, std::clamp(r.tilt_y, -90, 90));
    dev_->add(EV_ABS, ABS_Z, std::clamp(r.rotation, 0, 359));
  }
  dev_->add(EV_ABS, ABS_PRESSURE, r.touching ? std::clamp(r.pressure, 0, kPenPressureMax) : 0);
  dev_->add(EV_KEY, BTN_TOUCH, r.in_range && r.touching ? 1 : 0);
  return dev_->flush();
}

std::string UinputPen::sys_name() const { return dev_->sys_name(); }

// The pad.

UinputPad::UinputPad(std::unique_ptr<UinputDevice> dev) : dev_(std::move(dev)) {}
UinputPad::~UinputPad() = default;

namespace {

// The pad's button bits and the keys the kernel's own Xbox 360 driver reports for them.
constexpr std::pair<uint16_t, uint16_t> kPadButtons[] = {
    {0x1000, BTN_A},    {0x2000, BTN_B},      {0x4000, BTN_X},      {0x8000, BTN_Y},
    {0x0100, BTN_TL},   {0x0200, BTN_TR},     {0x0020, BTN_SELECT}, {0x0010, BTN_START},
    {0x0400, BTN_MODE}, {0x0040, BTN_THUMBL}, {0x0080, BTN_THUMBR},
};

}  // namespace

Result<std::unique_ptr<UinputPad>> UinputPad::create(uint32_t serial, const std::string& path) {
  DeviceLayout layout;
  layout.name = "Quelt virtual gamepad " + std::to_string(serial);
  layout.bustype = BUS_USB;
  layout.vendor = 0x045e;
  layout.product = 0x028e;
  layout.version = static_cast<uint16_t>(serial);
  for (const auto& [bit, key] : kPadButtons) layout.keys.push_back(key);
  layout.axes = {
      {ABS_X, -32768, 32767, 16, 128, 0},  {ABS_Y, -32768, 32767, 16, 128, 0}, {ABS_RX, -32768, 32767, 16, 128, 0},
      {ABS_RY, -32768, 32767, 16, 128, 0}, {ABS_Z, 0, 255, 0, 0, 0},           {ABS_RZ, 0, 255, 0, 0, 0},
      {ABS_HAT0X, -1, 1, 0, 0, 0},         {ABS_HAT0Y, -1, 1, 0, 0, 0}};
  auto dev = UinputDevice::create(path, layout);
  if (!dev.ok()) return dev.error();
  return std::unique_ptr<UinputPad>(new UinputPad(std::move(*dev)));
}

Result<void> UinputPad::send(const PadReport& r) {
  for (const auto& [bit, key] : kPadButtons) dev_->add(EV_KEY, key, (r.buttons & bit) != 0 ? 1 : 0);
  const auto on = [&](uint16_t bit) { return (r.buttons & bit) != 0 ? 1 : 0; };
  dev_->add(EV_ABS, ABS_HAT0X, on(0x0008) - on(0x0004));  // right - left
  dev_->add(EV_ABS, ABS_HAT0Y, on(0x0002) - on(0x0001));  // down - up: the kernel's y grows downwards
  dev_->add(EV_ABS, ABS_X, r.thumb_lx);
  // Flipped to the kernel's downward y; -(-32768) would leave the range.
  const auto flip = [](int16_t v) { return std::min(-static_cast<int32_t>(v), 32767); };
  dev_->add(EV_ABS, ABS_Y, flip(r.thumb_ly));
  dev_->add(EV_ABS, ABS_RX, r.thumb_rx);
  dev_->add(EV_ABS, ABS_RY, flip(r.thumb_ry));
  dev_->add(EV_ABS, ABS_Z, r.left_trigger);
  dev_->add(EV_ABS, ABS_RZ, r.right_trigger);
  return dev_->flush();
}

std::string UinputPad::sys_name() const { return dev_->sys_name(); }

}  // namespace quelt

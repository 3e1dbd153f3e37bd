// The game controllers plugged into this computer as the kernel's event
// devices show them: what each reports and its current values. No kernel
// headers here; the codes are the kernel's input codes as plain numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelt {

struct ControllerButton {
  uint16_t code = 0;
  bool down = false;
  bool operator==(const ControllerButton&) const = default;
};

struct ControllerAxis {
  uint16_t code = 0;
  int32_t minimum = 0, maximum = 0, value = 0;
  bool operator==(const ControllerAxis&) const = default;
};

// One device, its buttons and absolute axes (hats included) in code order.
struct ControllerDevice {
  std::string path;
  uint16_t vendor = 0, product = 0;
  std::vector<ControllerButton> buttons;
  std::vector<ControllerAxis> axes;
  // Why its values couldn't be read this time; the device is then none to play.
  std::optional<std::string> read_error;
  bool operator==(const ControllerDevice&) const = default;
};

struct ControllerListing {
  // "/dev/input: <the system's error>" when the folder can't be listed.
  std::optional<std::string> error;
  std::vector<ControllerDevice> devices;  // in device order
};

// Reads the controllers of one folder of event devices: those this user may
// read that report joystick or gamepad buttons, without motion sensors and
// button pads. The devices stay open between reads and are looked for again
// when the folder changes (inotify); one that went away is simply no longer
// listed. Not thread-safe: one caller at a time.
class ControllerReader {
 public:
  explicit ControllerReader(std::string dir = "/dev/input");
  ~ControllerReader();
  ControllerReader(const ControllerReader&) = delete;
  ControllerReader& operator=(const ControllerReader&) = delete;

  ControllerListing read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process's one reader of /dev/input, behind a lock.
ControllerListing game_controllers_read();

// Whether a device of these key codes and properties counts as a controller.
bool controller_qualifies(const std::vector<uint16_t>& keys, bool accelerometer, bool button_pad);

}  // namespace quelt

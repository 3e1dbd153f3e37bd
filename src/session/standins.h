// What the welcome and the side tasks ask of this computer's devices, in one
// place: test mode answers that they are there.
#pragma once

#include <string>

#include "base/result.h"

namespace quelt::session::standin {

// The virtual gamepad bus and the virtual microphone: present in test mode,
// else when uinput can be used and when the sound server has the microphone.
bool gamepad_bus_present();
bool mic_driver_present();
// Installing the virtual microphone, and looking for its playback device.
Result<std::string> mic_install();
Result<void> mic_find_virtual_cable();

}  // namespace quelt::session::standin

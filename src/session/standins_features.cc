#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "audio/mic.h"
#include "audio/mic_install.h"
#include "input/gamepad.h"
#include "push/deliver.h"
#include "push/vapid.h"
#include "session/standins.h"
#include "testmode/switch.h"
#include "update/check.h"
#include "update/install.h"

namespace quelt::session::standin {

bool gamepad_bus_present() { return test_mode_enabled() || quelt::gamepad_bus_present(); }

bool mic_driver_present() { return test_mode_enabled() || quelt::mic_find_virtual_cable().has_value(); }

Result<std::string> mic_install() {
  if (test_mode_enabled()) return std::string("The microphone is set up.");
  return quelt::mic_install();
}

Result<void> mic_find_virtual_cable() {
  if (quelt::mic_find_virtual_cable()) return {};
  return make_error("no virtual microphone device");
}

}  // namespace quelt::session::standin

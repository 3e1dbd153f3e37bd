// Calls from viewer sessions into subsystems that are not built yet, named in
// one place. Each does the least its callers rely on and is replaced by the
// real call when its subsystem arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/records.h"
#include "base/result.h"
#include "messages/chats.h"
#include "messages/server_msg.h"
#include "proto/framing.h"

namespace quelt::session {
class ToViewerSender;
}

namespace quelt::session::standin {

// Key presses that type `text` when the injector can't type it as text, and
// the number of characters with no key. None yet: every character counts as
// having no key.
std::pair<std::vector<InputEvent>, size_t> text_to_key_events(std::string_view text);
// --- what the welcome and the side tasks ask of subsystems still to come ---

// The virtual gamepad bus and the virtual microphone: present in test mode,
// else when uinput can be used and when the sound server has the microphone.
bool gamepad_bus_present();
bool mic_driver_present();
// Installing the virtual microphone, and looking for its playback device.
Result<std::string> mic_install();
Result<void> mic_find_virtual_cable();

}  // namespace quelt::session::standin

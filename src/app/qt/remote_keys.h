// Qt's keys by the names the wire keycodes are looked up with
// (`mac_keycode_for_char`): letters in lower case, digits and punctuation
// as typed without Shift, and the named keys.
#pragma once

#include <string>

namespace quelt::app::qt {

// Empty for keys without a name there.
std::string remote_key_name(int qt_key);

}  // namespace quelt::app::qt

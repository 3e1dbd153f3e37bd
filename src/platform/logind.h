// The login manager and the power daemon over the system D-Bus: inhibitor
// locks (held as a descriptor; the lock goes when it is closed or the
// process ends), the computer's restart, and UPower's battery and lid facts.
// DBUS_SYSTEM_BUS_ADDRESS, when set, names the bus (tests run their own).
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt {

// logind's Inhibit(what, who, why, mode): the lock's descriptor.
Result<UniqueFd> logind_inhibit(const std::string& what, const std::string& why, const std::string& mode = "block");

// logind's Reboot(false): no interactive authorisation is asked for.
Result<void> logind_reboot();

// A boolean property of UPower's daemon ("OnBattery", "LidIsPresent");
// nothing when UPower doesn't answer.
std::optional<bool> upower_flag(const std::string& property);

// The host keeps the computer and its display awake for its whole life:
// a sleep and idle inhibitor held until the process ends. A refusal is a
// warning only. Test mode takes it only from a bus the test names.
void keep_awake(bool test_mode);

}  // namespace quelt

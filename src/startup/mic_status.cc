#include "startup/mic_status.h"

#include "audio/mic.h"

namespace quelt {

std::optional<std::string> mic_status_load() {
  // The finder's server connection ends with the call: nothing is held.
  auto cable = mic_find_virtual_cable();
  if (!cable) return std::nullopt;
  return cable->apps_name;
}

}  // namespace quelt

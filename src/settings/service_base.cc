#include "settings/service_base.h"

#include <cstdlib>

#include "base/text.h"
#include "settings/store.h"

namespace quelt {

std::string update_base_url() {
  const char* env = std::getenv("QUELT_BASE");
  if (env != nullptr && text::utf8_valid(env)) return env;
  return std::string(kServiceBaseDefault);
}

// The update base is every service address's when the variable is set.
std::string service_base_url() {
  if (std::getenv("QUELT_BASE") != nullptr) return update_base_url();
  Settings settings = settings_load();
  if (settings.relay) return *settings.relay;
  return update_base_url();
}

}  // namespace quelt

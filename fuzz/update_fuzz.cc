// Feeds arbitrary bytes to the update service's readers: the release
// manifest (whatever its signature) and the version order, which must be a
// strict order on whatever the service names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto read = quelt::update::manifest_read(text)) {
    if (read->channel != quelt::update::update_channel()) __builtin_trap();
  }
  const size_t cut = text.find('\n');
  const std::string_view a = text.substr(0, cut), b = cut == std::string_view::npos ? "" : text.substr(cut + 1);
  if (quelt::update::version_is_newer(a, a)) __builtin_trap();
  if (quelt::update::version_is_newer(a, b) && quelt::update::version_is_newer(b, a)) __builtin_trap();
  return 0;
}

// A window a viewer can pick to show alone: what capture lists and what the
// window list message carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace quelt::messages {

struct WindowEntry {
  uint32_t id = 0;
  std::string app{};
  std::optional<std::string> bundle{};  // the app's identifier
  std::string title{};
  uint64_t width = 0;
  uint64_t height = 0;
  double x = 0;
  double y = 0;
  double points_width = 0;
  double points_height = 0;
  bool operator==(const WindowEntry&) const = default;
};
QUELT_JSON_DECLARE(WindowEntry);

}  // namespace quelt::messages

// A line the app shows in the corner of a window for a moment.
#pragma once

#include <string>

namespace quelt::app {

struct Notice {
  // `note`: neither done nor failed, something the person should know
  // (drawn apart from good news).
  enum class Kind { success, error, note };
  Kind kind = Kind::success;
  std::string text;
  bool operator==(const Notice&) const = default;
};

}  // namespace quelt::app

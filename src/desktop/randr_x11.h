// The monitors of an X screen through RandR. Private to the X11 layer.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/x11_conn.h"

namespace quelt::x11 {

struct Monitor {
  std::string name;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool primary = false;
};

// The active monitors in the server's order; without RandR 1.5, the whole
// screen as one monitor named "default".
Result<std::vector<Monitor>> randr_monitors(Conn& conn);

// Asks for screen-change events on the root window (no-op without RandR).
void randr_watch(Conn& conn);
// The first RandR event code, or -1 without RandR.
int randr_first_event(Conn& conn);

}  // namespace quelt::x11

// Reading an X selection as a requestor, INCR transfers included. Private to
// the X11 layer.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "desktop/x11_conn.h"

namespace quelt::x11 {

struct SelectionData {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string bytes;
};

// Asks the owner of `selection` for `target`, delivered to `property` of
// `window` (which must listen for property changes). None when there is no
// owner, it refuses, it doesn't finish within `timeout`, or the data is
// longer than `limit` bytes.
std::optional<SelectionData> selection_read(Conn& conn, xcb_window_t window, xcb_atom_t selection, xcb_atom_t target,
                                            xcb_atom_t property, size_t limit, std::chrono::milliseconds timeout);

}  // namespace quelt::x11

// Top-level windows and the processes behind them, shared by the X11 layers'
// implementation files (private: it carries xcb types).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/picture.h"
#include "desktop/x11_conn.h"

namespace quelt::x11 {

// A title property as UTF-8: Latin-1 for WM_NAME, invalid UTF-8 replaced.
std::string title_text(const Property& p, bool utf8);
// The window's title (_NET_WM_NAME, else WM_NAME); empty when none.
std::string window_title(Conn& c, xcb_window_t w);
// The executable of a process, "(deleted)" cut off; none when unreadable.
std::optional<std::string> process_exe_path(uint32_t pid);
// Its app name (picture.h's rule), empty when unreadable.
std::string program_name(uint32_t pid);
bool has_atom(Conn& c, xcb_window_t w, const char* property, const char* value);
// The window's rectangle on the root with its frame; none unless viewable.
std::optional<WindowRect> window_rect(Conn& c, xcb_window_t w);
// The top-level windows, front to back: the window manager's stacking list,
// else the root's children.
std::vector<xcb_window_t> top_windows(Conn& c);

}  // namespace quelt::x11

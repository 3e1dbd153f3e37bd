#include "desktop/windows_x11.h"

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "capture/picture.h"

namespace quelt::x11 {

// Converts a title to UTF-8 text: Latin-1 for WM_NAME, invalid UTF-8 replaced.
std::string title_text(const Property& p, bool utf8) {
  std::string out;
  std::string_view s(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
  if (!utf8) {
    for (unsigned char c : s) text::utf8_append(out, c);
    return out;
  }
  for (size_t pos = 0; pos < s.size();) {
    auto c = text::utf8_next(s, pos);
    if (!c) {
      ++pos;
      text::utf8_append(out, 0xFFFD);
      continue;
    }
    text::utf8_append(out, *c);
  }
  return out;
}

std::string window_title(Conn& c, xcb_window_t w) {
  if (auto p = get_property(c, w, c.atom("_NET_WM_NAME")); p && p->type == c.atom("UTF8_STRING")) {
    return title_text(*p, true);
  }
  if (auto q = get_property(c, w, XCB_ATOM_WM_NAME); q && q->type == XCB_ATOM_STRING) return title_text(*q, false);
  return {};
}

std::optional<std::string> process_exe_path(uint32_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string path = exe.string();
  // A program replaced while running reads "path (deleted)".
  static constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string program_name(uint32_t pid) {
  auto path = process_exe_path(pid);
  return path ? app_name_from_path(*path) : std::string();
}

bool has_atom(Conn& c, xcb_window_t w, const char* property, const char* value) {
  auto p = get_property(c, w, c.atom(property));
  if (!p) return false;
  const xcb_atom_t want = c.atom(value);
  for (uint32_t a : p->as_u32())
    if (a == want) return true;
  return false;
}

std::optional<WindowRect> window_rect(Conn& c, xcb_window_t w) {
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(c.c(), xcb_get_window_attributes(c.c(), w), nullptr));
  if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;  // gone, or minimised
  if (has_atom(c, w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN")) return std::nullopt;
  Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c.c(), xcb_get_geometry(c.c(), w), nullptr));
  Reply<xcb_translate_coordinates_reply_t> at(
      xcb_translate_coordinates_reply(c.c(), xcb_translate_coordinates(c.c(), w, c.root(), 0, 0), nullptr));
  if (!geo || !at) return std::nullopt;
  int64_t l = at->dst_x, t = at->dst_y, r = l + geo->width, b = t + geo->height;
  // The window manager's frame belongs to the window as people see it.
  if (auto ext = get_property(c, w, c.atom("_NET_FRAME_EXTENTS"))) {
    auto v = ext->as_u32();  // left, right, top, bottom
    if (v.size() == 4) {
      l -= v[0];
      r += v[1];
      t -= v[2];
      b += v[3];
    }
  }
  if (l >= r || t >= b) return std::nullopt;
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return WindowRect{clamp(l), clamp(t), clamp(r), clamp(b)};
}

std::vector<xcb_window_t> top_windows(Conn& c) {
  std::vector<xcb_window_t> ids;
  for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
    if (auto p = get_property(c, c.root(), c.atom(name), 1 << 20); p && p->type == XCB_ATOM_WINDOW) {
      ids = p->as_u32();
      break;
    }
  }
  if (ids.empty()) {
    // No window manager: the root's children are the top-level windows.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.c(), xcb_query_tree(c.c(), c.root()), nullptr));
    if (tree) {
      const auto* kids = xcb_query_tree_children(tree.get());
      ids.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
    }
  }
  std::reverse(ids.begin(), ids.end());  // both lists run bottom to top; ours runs front to back
  return ids;
}

}  // namespace quelt::x11

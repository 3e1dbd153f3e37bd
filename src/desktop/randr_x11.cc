#include "desktop/randr_x11.h"

#include <xcb/randr.h>

namespace quelt::x11 {

namespace {

bool randr_15(Conn& conn) {
  const auto* ext = xcb_get_extension_data(conn.c(), &xcb_randr_id);
  if (!ext || !ext->present) return false;
  Reply<xcb_randr_query_version_reply_t> v(
      xcb_randr_query_version_reply(conn.c(), xcb_randr_query_version(conn.c(), 1, 5), nullptr));
  return v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
}

}  // namespace

Result<std::vector<Monitor>> randr_monitors(Conn& conn) {
  if (conn.broken()) return conn.broken_error();
  std::vector<Monitor> out;
  if (!randr_15(conn)) {
    out.push_back({"default", 0, 0, conn.screen()->width_in_pixels, conn.screen()->height_in_pixels, true});
    return out;
  }
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_randr_get_monitors_reply_t> r(
      xcb_randr_get_monitors_reply(conn.c(), xcb_randr_get_monitors(conn.c(), conn.root(), 1), &err));
  Reply<xcb_generic_error_t> error(err);
  if (!r) return make_error("RandR GetMonitors: " + error_text(err));
  std::vector<xcb_atom_t> names;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    const auto* m = it.data;
    out.push_back({"", m->x, m->y, m->width, m->height, m->primary != 0});
    names.push_back(m->name);
  }
  // Names are atoms; ask for them all before reading any answer.
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  for (auto a : names) cookies.push_back(xcb_get_atom_name(conn.c(), a));
  for (size_t i = 0; i < cookies.size(); ++i) {
    Reply<xcb_get_atom_name_reply_t> n(xcb_get_atom_name_reply(conn.c(), cookies[i], nullptr));
    out[i].name =
        n ? std::string(xcb_get_atom_name_name(n.get()), static_cast<size_t>(xcb_get_atom_name_name_length(n.get())))
          : "monitor-" + std::to_string(names[i]);
  }
  return out;
}

void randr_watch(Conn& conn) {
  if (!randr_15(conn)) return;
  xcb_randr_select_input(
      conn.c(), conn.root(),
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
}

int randr_first_event(Conn& conn) {
  const auto* ext = xcb_get_extension_data(conn.c(), &xcb_randr_id);
  return ext && ext->present ? ext->first_event : -1;
}

}  // namespace quelt::x11

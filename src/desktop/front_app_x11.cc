#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/text.h"
#include "base/text_case.h"
#include "capture/picture.h"
#include "desktop/desktop_entries.h"
#include "desktop/front_app.h"
#include "desktop/windows_x11.h"
#include "desktop/x11_conn.h"
#include "testmode/switch.h"

namespace quelt {

namespace {

using namespace x11;

// One connection for these queries, opened again when it broke.
std::mutex g_mu;
std::unique_ptr<Conn> g_conn;

template <class Fn>
auto with_conn(Fn fn) -> decltype(fn(std::declval<Conn&>())) {
  std::lock_guard lock(g_mu);
  // A connection to an X server that has gone only shows it on its next
  // request: a query it broke is asked once more on a new one.
  for (int attempt = 0;; ++attempt) {
    if (!g_conn || g_conn->broken()) {
      g_conn.reset();
      auto c = Conn::open(std::nullopt);
      if (!c) return {};
      g_conn = std::move(*c);
    }
    auto answer = fn(*g_conn);
    if (!g_conn->broken() || attempt == 1) return answer;
  }
}

std::optional<uint32_t> wm_pid(Conn& c, xcb_window_t w) {
  auto p = get_property(c, w, c.atom("_NET_WM_PID"));
  if (p && p->type == XCB_ATOM_CARDINAL && p->as_u32().size() == 1 && p->as_u32()[0] != 0) return p->as_u32()[0];
  return std::nullopt;
}

// The child of the root that holds `w` (itself when it is one).
xcb_window_t top_level(Conn& c, xcb_window_t w) {
  for (int depth = 0; depth < 64 && w != XCB_NONE && w != c.root(); ++depth) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.c(), xcb_query_tree(c.c(), w), nullptr));
    if (!tree) return XCB_NONE;
    if (tree->parent == c.root() || tree->parent == XCB_NONE) return w;
    w = tree->parent;
  }
  return w == c.root() ? XCB_NONE : w;
}

std::optional<uint32_t> res_pid(Conn& c, xcb_window_t w) {
  xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  Reply<xcb_res_query_client_ids_reply_t> r(
      xcb_res_query_client_ids_reply(c.c(), xcb_res_query_client_ids(c.c(), 1, &spec), nullptr));
  if (!r) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
        xcb_res_client_id_value_value_length(it.data) == 1) {
      return *xcb_res_client_id_value_value(it.data);
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> pid_of(Conn& c, xcb_window_t w) {
  if (auto p = wm_pid(c, w)) return p;
  const xcb_window_t top = top_level(c, w);
  if (top != XCB_NONE && top != w) {
    if (auto p = wm_pid(c, top)) return p;
  }
  return res_pid(c, w);
}

std::optional<xcb_window_t> foreground(Conn& c) {
  if (auto p = get_property(c, c.root(), c.atom("_NET_ACTIVE_WINDOW")); p && p->type == XCB_ATOM_WINDOW) {
    auto v = p->as_u32();
    if (!v.empty() && v[0] != XCB_NONE) return v[0];
  }
  Reply<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(c.c(), xcb_get_input_focus(c.c()), nullptr));
  if (!f || f->focus == XCB_NONE || f->focus == XCB_INPUT_FOCUS_POINTER_ROOT || f->focus == c.root()) {
    return std::nullopt;
  }
  const xcb_window_t top = top_level(c, f->focus);
  if (top == XCB_NONE) return std::nullopt;
  return top;
}

std::optional<std::string> name_of_pid(std::optional<uint32_t> pid) {
  if (!pid) return std::nullopt;
  auto path = process_image_path(*pid);
  if (!path) return std::nullopt;
  return app_name_from_exe(*path);
}

std::optional<std::string> name_of_window(Conn& c, std::optional<xcb_window_t> w) {
  if (!w) return std::nullopt;
  return name_of_pid(pid_of(c, *w));
}

AppRef app_ref(uint32_t pid) {
  AppRef r;
  r.pid = pid;
  if (auto path = process_image_path(pid)) r.app = app_name_from_exe(*path);
  r.title = app_display_name(pid).value_or(r.app);
  if (r.title.empty()) r.title = r.app;
  return r;
}

}  // namespace

std::optional<uint32_t> window_process_id(uint32_t window) {
  return with_conn([&](Conn& c) { return pid_of(c, window); });
}

std::optional<std::string> process_image_path(uint32_t pid) { return x11::process_exe_path(pid); }

std::string app_name_from_exe(std::string_view path) { return text::lower_full(app_name_from_path(path)); }

std::optional<std::string> app_display_name(uint32_t pid) {
  auto path = process_image_path(pid);
  if (!path) return std::nullopt;
  if (auto name = desktop_entry_name(*path)) return name;
  auto slash = path->find_last_of('/');
  std::string file = slash == std::string::npos ? *path : path->substr(slash + 1);
  if (file.size() > 4 && (file.ends_with(".exe") || file.ends_with(".EXE"))) file.resize(file.size() - 4);
  return file;
}

std::optional<uint32_t> foreground_window() {
  return with_conn([](Conn& c) -> std::optional<uint32_t> { return foreground(c); });
}

std::optional<std::string> front_app_name() {
  return with_conn([](Conn& c) { return name_of_window(c, foreground(c)); });
}

std::optional<std::string> app_at_point(double x, double y) {
  auto clamp = [](double v) -> int16_t {
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
  };
  return with_conn([&](Conn& c) -> std::optional<std::string> {
    // Down from the root to the deepest window that names its process.
    xcb_window_t at = c.root();
    std::optional<uint32_t> pid;
    int16_t px = clamp(x), py = clamp(y);
    for (int depth = 0; depth < 8; ++depth) {
      Reply<xcb_translate_coordinates_reply_t> t(
          xcb_translate_coordinates_reply(c.c(), xcb_translate_coordinates(c.c(), c.root(), at, px, py), nullptr));
      if (!t || t->child == XCB_NONE) break;
      at = t->child;
      if (auto p = wm_pid(c, at)) {
        pid = p;
        break;
      }
    }
    if (!pid && at != c.root()) pid = res_pid(c, at);
    if (auto name = name_of_pid(pid)) return name;
    return name_of_window(c, foreground(c));
  });
}

std::optional<std::string> focused_app() {
  return with_conn([](Conn& c) -> std::optional<std::string> {
    auto front = foreground(c);
    if (!front) return std::nullopt;
    Reply<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(c.c(), xcb_get_input_focus(c.c()), nullptr));
    xcb_window_t w = *front;
    if (f && f->focus != XCB_NONE && f->focus != XCB_INPUT_FOCUS_POINTER_ROOT && f->focus != c.root()) w = f->focus;
    return name_of_window(c, w);
  });
}

std::optional<std::string> frontmost_app(const AppQuery& query) {
  if (test_mode_enabled()) {
    const char* v = std::getenv("QUELT_TEST_FRONTMOST");
    if (v == nullptr || !text::utf8_valid(v)) return std::nullopt;
    return std::string(v);
  }
  if (const auto* p = std::get_if<AppAtPoint>(&query)) return app_at_point(p->x, p->y);
  if (std::holds_alternative<AppFocused>(query)) return focused_app();
  return name_of_pid(std::get<AppOfProcess>(query).pid);
}

bool is_popup_window(uint32_t window) {
  return with_conn([&](Conn& c) {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c.c(), xcb_get_window_attributes(c.c(), window), nullptr));
    if (a && a->override_redirect) return true;
    for (const char* type : {"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                             "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_COMBO"}) {
      if (has_atom(c, window, "_NET_WM_WINDOW_TYPE", type)) return true;
    }
    return false;
  });
}

std::vector<uint32_t> collect_visible_windows() {
  return with_conn([](Conn& c) {
    std::vector<uint32_t> out;
    for (xcb_window_t w : top_windows(c)) {
      if (window_rect(c, w)) out.push_back(w);
    }
    return out;
  });
}

std::optional<std::string> window_title_of(uint32_t window) {
  return with_conn([&](Conn& c) -> std::optional<std::string> {
    std::string title = window_title(c, window);
    std::string_view t = text::trim(title);
    if (t.empty()) return std::nullopt;
    std::string out(t);
    size_t chars = 0, pos = 0;
    while (pos < out.size() && chars < 512) {
      text::utf8_next(out, pos);
      ++chars;
    }
    out.resize(pos);
    return out;
  });
}

Result<AppRef> resolve_target_app(const std::optional<std::string>& app) {
  if (screen_locked()) return make_error("The screen is locked: AT-SPI can't read apps. Use screenshot.");
  const std::string_view given = app ? text::trim(*app) : std::string_view();
  if (!given.empty()) {
    std::string wanted = text::lower_full(given);
    if (wanted.size() > 4 && wanted.ends_with(".exe")) wanted.resize(wanted.size() - 4);
    std::set<uint32_t> seen;
    for (uint32_t w : collect_visible_windows()) {
      auto pid = window_process_id(w);
      if (!pid || !seen.insert(*pid).second) continue;
      AppRef ref = app_ref(*pid);
      if (ref.app == wanted || text::lower_full(ref.title) == wanted) return ref;
    }
    return make_error("no app called " + std::string(given) + " has a window open");
  }
  auto front = foreground_window();
  if (!front) return make_error("no app is in front");
  auto pid = window_process_id(*front);
  if (!pid) return make_error("no app is in front");
  return app_ref(*pid);
}

}  // namespace quelt

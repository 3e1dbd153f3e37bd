// A small X client for tests: windows filled with known colours, moved and
// resized, with the window manager's properties a test wants, and a pointer
// shape of known pixels. Test code only: it includes xcb.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quelt::testing {

class XClient {
 public:
  explicit XClient(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen_->root;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, root_, 0, nullptr);
  }
  ~XClient() { xcb_disconnect(c_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return xcb_connection_has_error(c_) == 0; }
  xcb_connection_t* c() const { return c_; }
  xcb_window_t root() const { return root_; }

  // A mapped window without a frame, filled with `rgb`.
  xcb_window_t window(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb) {
    xcb_window_t id = xcb_generate_id(c_);
    uint32_t values[] = {rgb, 1};  // background pixel, override-redirect (no window manager here)
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, root_, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, id);
    sync();
    return id;
  }
  void fill(xcb_drawable_t d, int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{x, y, w, h};
    xcb_poly_fill_rectangle(c_, d, gc_, 1, &r);
    sync();
  }
  void move_resize(xcb_window_t w, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    uint32_t v[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height};
    xcb_configure_window(
        c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
    sync();
  }
  void unmap(xcb_window_t w) {
    xcb_unmap_window(c_, w);
    sync();
  }
  xcb_atom_t atom(const char* name) {
    auto r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  void set_text(xcb_window_t w, const char* property, const char* type, const std::string& value) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), atom(type), 8,
                        static_cast<uint32_t>(value.size()), value.data());
    sync();
  }
  void set_u32(xcb_window_t w, const char* property, xcb_atom_t type, const std::vector<uint32_t>& values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), type, 32, static_cast<uint32_t>(values.size()),
                        values.data());
    sync();
  }
  // A 16 x 16 pointer: red in the left half, blue in the right, its last row
  // transparent; hot spot (3, 4). Set on the root, with the pointer over it.
  void set_test_cursor(int16_t x, int16_t y) {
    xcb_pixmap_t src = xcb_generate_id(c_), mask = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 1, src, root_, 16, 16);
    xcb_create_pixmap(c_, 1, mask, root_, 16, 16);
    xcb_gcontext_t g = xcb_generate_id(c_);
    uint32_t zero = 0, one = 1;
    xcb_create_gc(c_, g, src, XCB_GC_FOREGROUND, &zero);
    xcb_rectangle_t all{0, 0, 16, 16}, left{0, 0, 8, 16}, top{0, 0, 16, 15};
    xcb_poly_fill_rectangle(c_, src, g, 1, &all);
    xcb_poly_fill_rectangle(c_, mask, g, 1, &all);
    xcb_change_gc(c_, g, XCB_GC_FOREGROUND, &one);
    xcb_poly_fill_rectangle(c_, src, g, 1, &left);
    xcb_poly_fill_rectangle(c_, mask, g, 1, &top);
    xcb_cursor_t cur = xcb_generate_id(c_);
    xcb_create_cursor(c_, cur, src, mask, 0xffff, 0, 0, 0, 0, 0xffff, 3, 4);
    xcb_change_window_attributes(c_, root_, XCB_CW_CURSOR, &cur);
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, x, y);
    xcb_free_gc(c_, g);
    xcb_free_pixmap(c_, src);
    xcb_free_pixmap(c_, mask);
    sync();
  }
  void warp(int16_t x, int16_t y) {
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, x, y);
    sync();
  }
  // Waits until the server has handled everything sent so far.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // What a test reads of other programs' windows (no window manager runs:
  // top-level windows are children of the root).
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Geometry geometry(xcb_window_t w) {
    Geometry g;
    auto* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    if (r == nullptr) return g;
    g = Geometry{r->x, r->y, r->width, r->height};
    std::free(r);
    return g;
  }
  std::string text(xcb_window_t w, const char* property) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                     nullptr);
    std::string value;
    if (r != nullptr)
      value.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    std::free(r);
    return value;
  }
  std::vector<uint32_t> u32(xcb_window_t w, const char* property) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                     nullptr);
    std::vector<uint32_t> values;
    if (r != nullptr && r->format == 32) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
      values.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return values;
  }
  // The mapped top-level windows whose _NET_WM_PID is `pid` and whose title is `title`.
  std::vector<xcb_window_t> windows_of(uint32_t pid, const std::string& title) {
    std::vector<xcb_window_t> found;
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (tree == nullptr) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      const bool mapped = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (!mapped || text(children[i], "_NET_WM_NAME") != title) continue;
      if (u32(children[i], "_NET_WM_PID") == std::vector<uint32_t>{pid}) found.push_back(children[i]);
    }
    std::free(tree);
    return found;
  }
  // Under a window manager: the client windows it manages whose _NET_WM_PID
  // is `pid` and whose title is `title`, from its _NET_CLIENT_LIST.
  std::vector<xcb_window_t> managed_windows_of(uint32_t pid, const std::string& title) {
    std::vector<xcb_window_t> found;
    for (xcb_window_t w : u32(root_, "_NET_CLIENT_LIST")) {
      if (text(w, "_NET_WM_NAME") == title && u32(w, "_NET_WM_PID") == std::vector<uint32_t>{pid}) found.push_back(w);
    }
    return found;
  }
  // The window manager's _NET_ACTIVE_WINDOW; 0 for none.
  xcb_window_t active_window() {
    const std::vector<uint32_t> v = u32(root_, "_NET_ACTIVE_WINDOW");
    return v.empty() ? 0 : v[0];
  }
  // Whether an EWMH window manager runs on the display.
  bool window_manager_running() { return !u32(root_, "_NET_SUPPORTING_WM_CHECK").empty(); }
  // Whether `upper` is stacked above `lower` among the root's children.
  bool above(xcb_window_t upper, xcb_window_t lower) {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (tree == nullptr) return false;
    int up = -1, low = -1;
    const xcb_window_t* children = xcb_query_tree_children(tree);  // bottom to top
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      if (children[i] == upper) up = i;
      if (children[i] == lower) low = i;
    }
    std::free(tree);
    return up >= 0 && low >= 0 && up > low;
  }
  // 0xRRGGBB of one pixel of a 24-bit window.
  uint32_t pixel(xcb_window_t w, int16_t x, int16_t y) {
    auto* r = xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), nullptr);
    uint32_t value = 0xFFFFFFFF;
    if (r != nullptr && xcb_get_image_data_length(r) >= 4) std::memcpy(&value, xcb_get_image_data(r), 4);
    std::free(r);
    return value == 0xFFFFFFFF ? value : (value & 0xFFFFFF);
  }
  xcb_window_t input_focus() {
    auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    xcb_window_t w = r ? r->focus : 0;
    std::free(r);
    return w;
  }
  void focus(xcb_window_t w) {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
  }
  // The close request a window manager sends for the frame's close button.
  void close(xcb_window_t w) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    sync();
  }

 private:
  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_gcontext_t gc_ = 0;
};

}  // namespace quelt::testing

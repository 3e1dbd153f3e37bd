#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/text.h"
#include "desktop/desktop.h"
#include "desktop/randr_x11.h"
#include "desktop/x11_conn.h"

namespace quelt {

namespace {

using namespace x11;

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

std::string program_name(uint32_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  std::string path = exe.string();
  // A program replaced while running reads "path (deleted)".
  static constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return app_name_from_path(path);
}

class X11Desktop : public CapturePlatform {
 public:
  explicit X11Desktop(std::optional<std::string> display) : display_(std::move(display)) {}

  Result<std::vector<OutputEntry>> list_outputs() override {
    std::lock_guard lock(mu_);
    auto conn = connection();
    if (!conn.ok()) return conn.error();
    auto monitors = randr_monitors(**conn);
    if (!monitors.ok()) return monitors.error();
    std::vector<OutputEntry> out;
    for (const auto& m : *monitors) {
      out.push_back({m.name, double(m.x), double(m.y), double(m.width), double(m.height)});
    }
    return out;
  }

  std::vector<MonitorEntry> list_monitors() override {
    std::lock_guard lock(mu_);
    auto conn = connection();
    if (!conn.ok()) return {};
    auto monitors = randr_monitors(**conn);
    if (!monitors.ok()) return {};
    std::vector<MonitorEntry> out;
    for (const auto& m : *monitors) {
      out.push_back({m.name, WindowRect{m.x, m.y, static_cast<int32_t>(int64_t{m.x} + m.width),
                                        static_cast<int32_t>(int64_t{m.y} + m.height)}});
    }
    return out;
  }

  std::optional<WindowRect> window_bounds(uint32_t handle) override {
    std::lock_guard lock(mu_);
    auto conn = connection();
    if (!conn.ok()) return std::nullopt;
    return bounds(**conn, handle);
  }

  Result<std::vector<WindowEntry>> list_windows() override;

 private:
  Result<Conn*> connection();
  std::optional<WindowRect> bounds(Conn& c, xcb_window_t w);
  std::vector<xcb_window_t> top_windows(Conn& c);
  bool has_atom(Conn& c, xcb_window_t w, const char* property, const char* value);

  std::optional<std::string> display_;
  std::mutex mu_;
  std::unique_ptr<Conn> conn_;
};

Result<Conn*> X11Desktop::connection() {
  if (conn_ && !conn_->broken()) return conn_.get();
  conn_.reset();
  auto c = Conn::open(display_);
  if (!c.ok()) return c.error();
  conn_ = std::move(*c);
  return conn_.get();
}

bool X11Desktop::has_atom(Conn& c, xcb_window_t w, const char* property, const char* value) {
  auto p = get_property(c, w, c.atom(property));
  if (!p) return false;
  const xcb_atom_t want = c.atom(value);
  for (uint32_t a : p->as_u32())
    if (a == want) return true;
  return false;
}

std::optional<WindowRect> X11Desktop::bounds(Conn& c, xcb_window_t w) {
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

std::vector<xcb_window_t> X11Desktop::top_windows(Conn& c) {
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

Result<std::vector<WindowEntry>> X11Desktop::list_windows() {
  std::lock_guard lock(mu_);
  auto conn = connection();
  if (!conn.ok()) return std::vector<WindowEntry>{};
  Conn& c = **conn;
  const uint32_t self = static_cast<uint32_t>(::getpid());
  const xcb_atom_t net_name = c.atom("_NET_WM_NAME"), utf8 = c.atom("UTF8_STRING");
  const xcb_atom_t type_prop = c.atom("_NET_WM_WINDOW_TYPE"), pid_prop = c.atom("_NET_WM_PID");
  const xcb_atom_t normal = c.atom("_NET_WM_WINDOW_TYPE_NORMAL"), dialog = c.atom("_NET_WM_WINDOW_TYPE_DIALOG");
  std::map<uint32_t, std::string> programs;
  std::vector<WindowEntry> out;
  for (xcb_window_t w : top_windows(c)) {
    std::string title;
    if (auto p = get_property(c, w, net_name); p && p->type == utf8) {
      title = title_text(*p, true);
    } else if (auto q = get_property(c, w, XCB_ATOM_WM_NAME); q && q->type == XCB_ATOM_STRING) {
      title = title_text(*q, false);
    }
    if (text::trim(title).empty()) continue;
    auto b = bounds(c, w);
    if (!b || int64_t{b->right} - b->left <= 99 || int64_t{b->bottom} - b->top <= 99) continue;
    std::optional<uint32_t> pid;
    if (auto p = get_property(c, w, pid_prop); p && p->as_u32().size() == 1) pid = p->as_u32()[0];
    if (pid == self) continue;  // this program's own windows
    // Windows a taskbar would show: ordinary windows, and dialogs nobody owns.
    bool listed = true;
    if (auto t = get_property(c, w, type_prop)) {
      auto types = t->as_u32();
      const bool owned = get_property(c, w, XCB_ATOM_WM_TRANSIENT_FOR).has_value();
      listed = !types.empty() && (types[0] == normal || (types[0] == dialog && !owned));
    }
    if (!listed || has_atom(c, w, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR")) continue;
    std::string app;
    if (pid) {
      auto it = programs.find(*pid);
      if (it == programs.end()) it = programs.emplace(*pid, program_name(*pid)).first;
      app = it->second;
    }
    const int64_t width = int64_t{b->right} - b->left, height = int64_t{b->bottom} - b->top;
    WindowEntry e;
    e.id = w;
    e.app = std::move(app);
    e.title = std::move(title);
    e.width = static_cast<uint64_t>(width) & ~uint64_t{1};
    e.height = static_cast<uint64_t>(height) & ~uint64_t{1};
    e.x = b->left;
    e.y = b->top;
    e.points_width = double(width);
    e.points_height = double(height);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::shared_ptr<CapturePlatform> x11_capture_platform(std::optional<std::string> display) {
  return std::make_shared<X11Desktop>(std::move(display));
}

}  // namespace quelt

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/text.h"
#include "capture/capture_thread.h"
#include "desktop/desktop.h"
#include "desktop/randr_x11.h"
#include "desktop/screen.h"
#include "desktop/windows_x11.h"
#include "desktop/x11_conn.h"

namespace quelt {

namespace {

using namespace x11;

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
    return window_rect(**conn, handle);
  }

  Result<std::vector<WindowEntry>> list_windows() override;

 private:
  Result<Conn*> connection();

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

Result<std::vector<WindowEntry>> X11Desktop::list_windows() {
  std::lock_guard lock(mu_);
  auto conn = connection();
  if (!conn.ok()) return std::vector<WindowEntry>{};
  Conn& c = **conn;
  const uint32_t self = static_cast<uint32_t>(::getpid());
  const xcb_atom_t type_prop = c.atom("_NET_WM_WINDOW_TYPE"), pid_prop = c.atom("_NET_WM_PID");
  const xcb_atom_t normal = c.atom("_NET_WM_WINDOW_TYPE_NORMAL"), dialog = c.atom("_NET_WM_WINDOW_TYPE_DIALOG");
  std::map<uint32_t, std::string> programs;
  std::vector<WindowEntry> out;
  for (xcb_window_t w : top_windows(c)) {
    std::string title = window_title(c, w);
    if (text::trim(title).empty()) continue;
    auto b = window_rect(c, w);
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

decltype(DisplayThreadStarter::capture) x11_capture_starter(std::optional<std::string> display,
                                                            std::shared_ptr<CapturePlatform> platform,
                                                            std::shared_ptr<VideoGlobals> globals,
                                                            std::shared_ptr<std::atomic<bool>> stop) {
  return [display = std::move(display), platform = std::move(platform), globals = std::move(globals),
          stop = std::move(stop)](uint64_t index, std::string name, std::shared_ptr<DisplaySlot> slot,
                                  std::shared_ptr<FrameMailbox> mailbox) {
    CaptureThreadArgs a;
    a.globals = globals;
    a.display = static_cast<uint32_t>(index);
    a.output = std::move(name);
    a.slot = std::move(slot);
    a.mailbox = std::move(mailbox);
    a.open = x11_screen_opener(display);
    a.window_bounds = [platform](uint32_t handle) { return platform->window_bounds(handle); };
    a.stop = stop;
    return start_video_capture_thread(std::move(a));
  };
}

}  // namespace quelt

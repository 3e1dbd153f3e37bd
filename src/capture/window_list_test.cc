#include "capture/window_list.h"

#include <gtest/gtest.h>

#include <map>

namespace quelt {
namespace {

constexpr uint32_t kOwnPid = 4242;

struct FakeDesktop : CapturePlatform {
  std::vector<TopLevelWindow> windows;
  std::map<uint32_t, WindowRect> bounds;
  std::map<uint32_t, std::string> paths;
  std::map<uint32_t, int> path_reads;

  Result<std::vector<OutputEntry>> list_outputs() override { return std::vector<OutputEntry>{}; }
  std::vector<MonitorEntry> list_monitors() override { return {}; }
  std::optional<WindowRect> window_bounds(uint32_t handle) override {
    auto it = bounds.find(handle);
    if (it == bounds.end()) return std::nullopt;
    return it->second;
  }
  Result<std::vector<WindowEntry>> list_windows() override { return std::vector<WindowEntry>{}; }
  std::vector<TopLevelWindow> top_level_windows() override { return windows; }
  std::optional<std::string> process_image_path(uint32_t pid) override {
    ++path_reads[pid];
    auto it = paths.find(pid);
    if (it == paths.end()) return std::nullopt;
    return it->second;
  }

  // A listable window of program `pid`; the test then spoils one property.
  TopLevelWindow& add(uint32_t handle, std::string title, uint32_t pid, WindowRect rect) {
    TopLevelWindow w;
    w.handle = handle;
    w.title = std::move(title);
    w.pid = pid;
    w.visible = true;
    windows.push_back(w);
    bounds[handle] = rect;
    return windows.back();
  }
};

TEST(WindowList, FilterTable) {
  FakeDesktop d;
  d.paths[10] = "C:\\Tools\\Editor.EXE";
  d.paths[11] = "/usr/bin/editor";
  d.add(1, "Exactly 100", 10, {0, 0, 100, 100});
  d.add(2, "Too narrow", 10, {0, 0, 99, 500});
  d.add(3, "Minimised", 10, {0, 0, 500, 500});
  d.bounds.erase(3);
  d.add(4, "Cloaked", 10, {0, 0, 500, 500}).cloaked = true;
  d.add(5, "Mine", kOwnPid, {0, 0, 500, 500});
  d.add(6, "Hidden", 10, {0, 0, 500, 500}).visible = false;
  d.add(7, "Tool", 10, {0, 0, 500, 500}).tool_window = true;
  d.add(8, "Owned", 10, {0, 0, 500, 500}).has_owner = true;
  auto& owned_app = d.add(9, "Owned app window", 11, {0, 0, 500, 500});
  owned_app.has_owner = true;
  owned_app.app_window = true;
  auto& tool_app = d.add(12, "Tool app window", 11, {0, 0, 500, 500});
  tool_app.tool_window = true;
  tool_app.app_window = true;
  d.add(13, "   ", 10, {0, 0, 500, 500});
  d.add(14, "  Leading spaces", 10, {-20, 30, 981, 430});
  d.add(15, "No program", 99, {0, 0, 200, 200});

  auto list = top_windows_list(d, kOwnPid);
  std::vector<uint32_t> ids;
  for (const auto& e : list) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 9, 12, 14, 15}));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].app, "Editor");
  EXPECT_EQ(list[1].app, "editor");
  EXPECT_EQ(list[3].title, "  Leading spaces");
  EXPECT_EQ(list[3].width, 1000u);  // 1001 rounded down to even
  EXPECT_EQ(list[3].points_width, 1001.0);
  EXPECT_EQ(list[3].height, 400u);
  EXPECT_EQ(list[3].x, -20.0);
  EXPECT_EQ(list[3].y, 30.0);
  EXPECT_EQ(list[4].app, "");
  EXPECT_FALSE(list[4].bundle);
  // One look-up per program and call, failures included.
  EXPECT_EQ(d.path_reads[10], 1);
  EXPECT_EQ(d.path_reads[11], 1);
  EXPECT_EQ(d.path_reads[99], 1);
}

TEST(WindowList, APlatformWithoutWindowsListsNothing) {
  FakeDesktop d;
  EXPECT_TRUE(top_windows_list(d, kOwnPid).empty());
}

}  // namespace
}  // namespace quelt

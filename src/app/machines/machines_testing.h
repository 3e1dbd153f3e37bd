// The app as the computers page's clicks see it, on a fake executor: the
// notices each window got and whether a window is still open.
#pragma once

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/fake_executor.h"
#include "app/jobs.h"

namespace quelt::app {

class PageHooks final : public AppHooks {
 public:
  bool quitting() const override { return quitting_now; }
  bool window_open(WindowId window) const override { return !closed.contains(window); }
  void show_notice(WindowId window, Notice notice) override { notices.emplace_back(window, std::move(notice)); }
  void refresh_host_state() override {}

  bool quitting_now = false;
  std::set<WindowId> closed;
  std::vector<std::pair<WindowId, Notice>> notices;
};

struct PageApp {
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
  PageHooks hooks;
  std::shared_ptr<AppContext> app = std::make_shared<AppContext>(AppContext{ui, background, &hooks});
};

}  // namespace quelt::app

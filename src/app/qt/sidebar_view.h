// The sidebar of the main window, drawn from `SidebarModel` on every
// change: the state word, the page entries ("nav-<label>") with badges
// ("badge"), the open screens ("screen-<i>") and the update block.
#pragma once

#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

#include "app/sidebar.h"

namespace quelt::app::qt {

struct SidebarActions {
  std::function<void(uint8_t page)> page;
  std::function<void(size_t screen)> screen;
  std::function<void()> update;
  std::function<void()> check_updates;
};

class SidebarView final : public QWidget {
 public:
  explicit SidebarView(SidebarActions actions, QWidget* parent = nullptr);
  void set_look(Mode mode, float rem);
  void render(const SidebarModel& model);

 private:
  int px(double rem) const;
  QWidget* entry_row(const std::string& id, const std::string& icon, const std::string& label, uint64_t badge,
                     bool highlighted, std::function<void()> click);

  SidebarActions actions_;
  Mode mode_ = Mode::light;
  float rem_ = 14;
  QWidget* body_ = nullptr;
  // What the body was last built from: a draw that changes none of it keeps it.
  std::optional<std::tuple<SidebarModel, Mode, float>> drawn_;
};

}  // namespace quelt::app::qt

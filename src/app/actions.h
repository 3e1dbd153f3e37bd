// The five named actions the keys and menus fire.
#pragma once

#include <string_view>

#include "app/text_size.h"

namespace quelt::app {

enum class Action { quit, close, bigger, smaller, actual_size };

// "quelt::Quit" and so on.
std::string_view action_name(Action action);

// What the actions reach in the app.
class ActionTarget {
 public:
  virtual ~ActionTarget() = default;
  virtual void quit() = 0;
  // The base text size changed: the colours stay, every window redraws.
  virtual void text_size_changed(float size) = 0;
};

// Close has nothing to do: the window closes only through its frame.
void run_action(Action action, TextSizeStore& sizes, ActionTarget& target);

}  // namespace quelt::app

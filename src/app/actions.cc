#include "app/actions.h"

namespace quelt::app {

std::string_view action_name(Action action) {
  switch (action) {
    case Action::quit: return "quelt::Quit";
    case Action::close: return "quelt::Close";
    case Action::bigger: return "quelt::Bigger";
    case Action::smaller: return "quelt::Smaller";
    case Action::actual_size: return "quelt::ActualSize";
  }
  return {};
}

void run_action(Action action, TextSizeStore& sizes, ActionTarget& target) {
  switch (action) {
    case Action::quit: target.quit(); return;
    case Action::close: return;
    case Action::bigger: target.text_size_changed(sizes.bigger()); return;
    case Action::smaller: target.text_size_changed(sizes.smaller()); return;
    case Action::actual_size: target.text_size_changed(sizes.actual()); return;
  }
}

}  // namespace quelt::app

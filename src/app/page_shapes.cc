#include "app/page_shapes.h"

namespace quelt::app {

Control chips(std::string id, std::vector<std::string> options, size_t selected, bool inactive) {
  Control c;
  c.id = std::move(id);
  c.kind = ControlKind::chips;
  c.enabled = !inactive;
  c.options.reserve(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    c.options.push_back(choice_option(std::to_string(i), std::move(options[i]), i == selected));
  }
  return c;
}

Row chip_row(std::string id, std::string label, std::vector<std::string> options, size_t selected, bool inactive) {
  Row row = setting_row(std::move(label), {}, {chips(id, std::move(options), selected, inactive)});
  row.id = "row-" + id;
  return row;
}

Row button_row(std::string icon, std::optional<Role> status, std::string title, std::string description,
               std::vector<Control> buttons) {
  return icon_row(std::move(icon), status.value_or(Role::primary), std::move(title), std::move(description),
                  std::move(buttons));
}

}  // namespace quelt::app

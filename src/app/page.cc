#include "app/page.h"

#include "base/text_case.h"

namespace quelt::app {

Page page_frame(std::string title, std::string description) {
  Page page;
  page.title = std::move(title);
  page.description = std::move(description);
  return page;
}

Section section(std::string_view name, std::vector<Row> rows) {
  return Section{text::upper_full(name), std::move(rows)};
}

Section card(std::vector<Row> rows) { return Section{{}, std::move(rows)}; }

Row setting_row(std::string title, std::string description, std::vector<Control> controls) {
  Row row;
  row.kind = RowKind::setting;
  row.title = std::move(title);
  row.description = std::move(description);
  row.controls = std::move(controls);
  return row;
}

Row icon_row(std::string icon, Role tint, std::string title, std::string description, std::vector<Control> controls) {
  Row row = setting_row(std::move(title), std::move(description), std::move(controls));
  row.kind = RowKind::icon;
  row.icon = std::move(icon);
  row.tint = tint;
  return row;
}

Row empty_note(std::string text) {
  Row row;
  row.kind = RowKind::note;
  row.title = std::move(text);
  return row;
}

Row plain_row(std::vector<Control> controls) {
  Row row;
  row.kind = RowKind::plain;
  row.controls = std::move(controls);
  return row;
}

Row choice_row(std::string id, std::string icon, std::string title, std::string description) {
  Row row = setting_row(std::move(title), std::move(description), {});
  row.id = std::move(id);
  row.kind = RowKind::choice;
  row.icon = std::move(icon);
  return row;
}

std::string setting_note_managed(std::string_view description, bool pinned) {
  std::string out(description);
  if (pinned) out += " Managed by your organization.";
  return out;
}

namespace {

Control control(std::string id, ControlKind kind, std::string label) {
  Control c;
  c.id = std::move(id);
  c.kind = kind;
  c.label = std::move(label);
  return c;
}

}  // namespace

Control button(std::string id, std::string label, Style style) {
  Control c = control(std::move(id), ControlKind::button, std::move(label));
  c.style = style;
  return c;
}

Control toggle(std::string id, std::string label, bool on, bool enabled) {
  Control c = control(std::move(id), ControlKind::toggle, std::move(label));
  c.state = on ? "on" : "off";
  c.enabled = enabled;
  return c;
}

Control text_input(std::string id, std::string text, std::string placeholder, bool secret) {
  Control c = control(std::move(id), secret ? ControlKind::secret_input : ControlKind::text_input, {});
  c.state = std::move(text);
  c.placeholder = std::move(placeholder);
  return c;
}

Option choice_option(std::string id, std::string label, bool chosen) {
  return Option{std::move(id), std::move(label), chosen};
}

Control choice(std::string id, std::vector<Option> options, bool enabled) {
  Control c = control(std::move(id), ControlKind::choice, {});
  c.options = std::move(options);
  c.enabled = enabled;
  c.style = Style::ghost;
  return c;
}

Control icon_button(std::string id, std::string icon, std::string tooltip) {
  Control c = control(std::move(id), ControlKind::icon_button, {});
  c.icon = std::move(icon);
  c.tooltip = std::move(tooltip);
  c.style = Style::ghost;
  return c;
}

Control disclosure_button(std::string id, std::string label, bool open) {
  Control c = control(std::move(id), ControlKind::disclosure, std::move(label));
  c.icon = open ? "chevron-down" : "chevron-right";
  c.state = open ? "open" : "closed";
  c.style = Style::ghost;
  return c;
}

Control status_label(std::string text, Role colour) {
  Control c = control({}, ControlKind::status_label, std::move(text));
  c.colour = colour;
  return c;
}

Control count_badge(std::string id, uint64_t count, Role background, Role text) {
  Control c = control(std::move(id), ControlKind::count_badge, std::to_string(count));
  c.colour = background;
  c.text_colour = text;
  return c;
}

Control mono_text(std::string text) { return control({}, ControlKind::mono_text, std::move(text)); }

Control qr_code(std::string id, std::string text, int side_px) {
  Control c = control(std::move(id), ControlKind::qr_code, {});
  c.state = std::move(text);
  c.side = side_px;
  return c;
}

Control group(std::vector<Control> children) {
  Control c = control({}, ControlKind::group, {});
  c.children = std::move(children);
  return c;
}

Control caption(std::string text, Role colour) {
  Control c = control({}, ControlKind::caption, std::move(text));
  c.colour = colour;
  return c;
}

Control spacer() { return control({}, ControlKind::spacer, {}); }

}  // namespace quelt::app

// A page of the app as plain data: the page frame holds sections, a section
// one card of rows, a row its text and controls; a step of a guided flow
// draws the same rows in a frame of its own. The pages build this on every
// render with the builders below (one per shape); the Qt renderer turns it
// into widgets, keeping the widget of each control id from one render to
// the next, and hands clicks back as (id, value).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/theme.h"

namespace quelt::app {

enum class ControlKind {
  button,
  toggle,        // state "on" or "off"; a click hands back the new state
  text_input,    // state: the text it starts with (an input keeps what was typed)
  secret_input,  // the same, shown masked
  choice,        // segmented: a click on an option hands back the option's id
  icon_button,
  disclosure,
  status_label,  // a dot and the label in `colour`
  count_badge,   // the label on a pill of `colour`, text in `text_colour`
  mono_text,
  qr_code,  // state: the text encoded; `side` px square
  group,    // `children` side by side
  caption,  // a small line in `colour` at the row's end (how long ago)
  spacer,   // takes the room left, pushing what follows to the far end
  chips,    // choice chips (page_shapes.h); a click hands back the chip's index
};

enum class Style { normal, primary, ghost, danger };

struct Option {
  std::string id;
  std::string label;
  bool chosen = false;
  bool operator==(const Option&) const = default;
};

struct Control {
  std::string id;  // the widget's objectName; empty for what takes no clicks
  ControlKind kind = ControlKind::button;
  std::string label;
  std::string state;
  bool enabled = true;
  Style style = Style::normal;
  std::string icon;  // a name of the icon set, e.g. "copy"
  std::string tooltip;
  std::string placeholder;
  Role colour = Role::foreground;
  Role text_colour = Role::foreground;
  int side = 0;          // a QR code's px square; an input's width in px at a 14-px rem
  std::string fill;      // a swatch's colour, "#" and six hex digits: drawn as a dot
  double label_rem = 0;  // the label's own size in rem, when it has one
  // A switch whose click asks first: it stays as it is until the page says
  // otherwise, rather than showing the answer before it is given.
  bool asks = false;
  std::vector<Option> options;
  std::vector<Control> children;
  bool operator==(const Control&) const = default;
};

enum class RowKind {
  setting,  // title, description, controls at the right
  icon,     // the same behind a tinted icon badge
  note,     // a muted line: an empty list's note
  plain,    // controls alone (a QR code, monospace text)
  stacked,  // badge and texts above, the controls across the width below
  bubble,   // a chat message: `title` the author line, `description` the text
  list,     // `items` in a column of at most `max_rem` that scrolls; `at_end`: to its end at the next layout
  choice,   // a card to pick, icon tile, texts and chevron: a click anywhere on it hands back the row's id
};

struct Row {
  std::string id;
  RowKind kind = RowKind::setting;
  std::string title;
  std::string description;  // left out when empty
  std::string icon;
  Role tint = Role::primary;
  std::vector<Control> controls;
  bool at_end = false;     // a bubble sent from here, drawn at the right
  std::vector<Row> items;  // RowKind::list
  double max_rem = 0;
  bool operator==(const Row&) const = default;
};

struct Section {
  std::string heading;  // already in capitals; empty: the card alone
  std::vector<Row> rows;
  bool operator==(const Section&) const = default;
};

// A step of a guided flow (the first-run wizard) in place of the page frame:
// one centred column whose rows stand without cards, and whose buttons end it.
struct StepFrame {
  uint8_t progress = 0;          // the highlighted segments of a bar of two; 0: no bar
  bool app_icon = false;         // the app's icon over a larger, centred title
  std::string eyebrow;           // the small line over the title; empty: none
  std::vector<Control> buttons;  // the column's last line, at its right
  bool operator==(const StepFrame&) const = default;
};

struct Page {
  std::string title;
  std::string description;  // its line stays even when empty
  std::vector<Section> sections;
  std::optional<StepFrame> step{};  // drawn as a step rather than in the page frame
  bool operator==(const Page&) const = default;
};

// A click handed back by the renderer: the control's id and its value (a
// toggle's new state, the option chosen, an input's text).
using ClickHandler = std::function<void(std::string_view id, std::string_view value)>;

// ---- builders, one per shape ----

Page page_frame(std::string title, std::string description);
// The heading upper-cased in full (ICU): "Access rules" gives "ACCESS RULES".
Section section(std::string_view name, std::vector<Row> rows);
Section card(std::vector<Row> rows);

Row setting_row(std::string title, std::string description, std::vector<Control> controls);
Row icon_row(std::string icon, Role tint, std::string title, std::string description, std::vector<Control> controls);
Row empty_note(std::string text);
Row plain_row(std::vector<Control> controls);
Row choice_row(std::string id, std::string icon, std::string title, std::string description);

// The description, followed directly by " Managed by your organization."
// when the setting is pinned.
std::string setting_note_managed(std::string_view description, bool pinned);

Control button(std::string id, std::string label, Style style = Style::normal);
Control toggle(std::string id, std::string label, bool on, bool enabled = true);
Control text_input(std::string id, std::string text, std::string placeholder, bool secret = false);
Option choice_option(std::string id, std::string label, bool chosen);
Control choice(std::string id, std::vector<Option> options, bool enabled = true);
Control icon_button(std::string id, std::string icon, std::string tooltip);
// "chevron-down" when open, "chevron-right" when closed.
Control disclosure_button(std::string id, std::string label, bool open);
Control status_label(std::string text, Role colour);
Control count_badge(std::string id, uint64_t count, Role background, Role text);
Control mono_text(std::string text);
Control qr_code(std::string id, std::string text, int side_px);
Control group(std::vector<Control> children);
// 0.75 rem in `colour`.
Control caption(std::string text, Role colour = Role::muted_foreground);
Control spacer();

}  // namespace quelt::app

// What the support window draws, from the view's state alone: the header,
// the code card, its buttons, the list card's rows (through the page
// builders) and the footer.
#pragma once

#include <string>
#include <vector>

#include "app/page.h"
#include "app/support_view.h"

namespace quelt::app {

struct SupportScreen {
  std::string title;
  std::string subtitle;
  std::string card_label;  // "YOUR CODE" or "YOUR LINK"
  std::string card_value;  // the code, or the link
  bool card_is_code = false;
  std::vector<Control> buttons;  // "copy-code" (with a code), "copy-link", "new-code"
  Section list;                  // one card of rows
  Control stop;
  std::string footnote;
};

SupportScreen support_screen(const SupportViewState& state);

}  // namespace quelt::app

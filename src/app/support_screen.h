// What the support window draws, from the view's state alone: the header,
// the code card, its buttons, the list card's rows (through the page
// builders) and the footer, with what each of its buttons does.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/click_table.h"
#include "app/page.h"
#include "app/support_view.h"

namespace quelt::app {

// What a button of the support window does (SupportView::click).
namespace support_click {
struct CopyCode {};
struct CopyLink {};
struct NewCode {};
struct Stop {};
struct Decide {
  uint64_t id = 0;  // the request's
  bool allow = false;
};
struct EndHelpers {};
}  // namespace support_click
using SupportClick = std::variant<support_click::CopyCode, support_click::CopyLink, support_click::NewCode,
                                  support_click::Stop, support_click::Decide, support_click::EndHelpers>;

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
  ClickTable<SupportClick> clicks;
};

SupportScreen support_screen(const SupportViewState& state);

}  // namespace quelt::app

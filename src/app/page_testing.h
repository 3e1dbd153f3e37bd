// Look-ups over a page model for the page tests: the first section, row or
// control that matches, or none; the ids a person can click.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/page.h"

namespace quelt::app {

inline const Section* find_section(const Page& page, std::string_view heading) {
  for (const auto& s : page.sections) {
    if (s.heading == heading) return &s;
  }
  return nullptr;
}

inline const Row* find_row(const Page& page, std::string_view title) {
  for (const auto& s : page.sections) {
    for (const auto& r : s.rows) {
      if (r.title == title) return &r;
    }
  }
  return nullptr;
}

inline const Row* find_row_by_id(const Page& page, std::string_view id) {
  for (const auto& s : page.sections) {
    for (const auto& r : s.rows) {
      if (r.id == id) return &r;
    }
  }
  return nullptr;
}

// Controls inside controls too.
inline const Control* find_control(const std::vector<Control>& controls, std::string_view id) {
  for (const auto& c : controls) {
    if (c.id == id) return &c;
    if (const Control* inner = find_control(c.children, id)) return inner;
  }
  return nullptr;
}

// A step's buttons too.
inline const Control* find_control(const Page& page, std::string_view id) {
  for (const auto& s : page.sections) {
    for (const auto& r : s.rows) {
      if (const Control* c = find_control(r.controls, id)) return c;
    }
  }
  return page.step ? find_control(page.step->buttons, id) : nullptr;
}

// The enabled controls with an id that take a click, groups' own included, in order.
inline void clickable_ids(const std::vector<Control>& controls, std::vector<std::string>& out) {
  for (const auto& c : controls) {
    if (c.kind == ControlKind::group) clickable_ids(c.children, out);
    const bool clicks = c.kind == ControlKind::button || c.kind == ControlKind::toggle ||
                        c.kind == ControlKind::choice || c.kind == ControlKind::icon_button ||
                        c.kind == ControlKind::disclosure || c.kind == ControlKind::chips;
    if (clicks && !c.id.empty() && c.enabled) out.push_back(c.id);
  }
}

// A step's choice cards and buttons too.
inline std::vector<std::string> clickable_ids(const Page& page) {
  std::vector<std::string> out;
  for (const auto& s : page.sections) {
    for (const auto& r : s.rows) {
      if (r.kind == RowKind::choice && !r.id.empty()) out.push_back(r.id);
      clickable_ids(r.controls, out);
    }
  }
  if (page.step) clickable_ids(page.step->buttons, out);
  return out;
}

}  // namespace quelt::app

#include "app/page_check.h"

#include <map>

namespace quelt::app {

namespace {

bool takes_clicks(ControlKind kind) {
  switch (kind) {
    // An input's text reaches its site through the input hooks, its Enter
    // only where the site wants it: no click needs to.
    case ControlKind::button:
    case ControlKind::toggle:
    case ControlKind::choice:
    case ControlKind::icon_button:
    case ControlKind::disclosure:
    case ControlKind::chips: return true;
    default: return false;
  }
}

// Every id the page gives a widget, with how many times; and those that take clicks.
struct Ids {
  std::map<std::string, int, std::less<>> counts;
  std::set<std::string, std::less<>> clicks;

  void add(const std::string& id) {
    if (!id.empty()) ++counts[id];
  }
  void control(const Control& c) {
    add(c.id);
    if (!c.id.empty() && c.enabled && takes_clicks(c.kind)) clicks.insert(c.id);
    for (const Control& child : c.children) control(child);
  }
  void row(const Row& r) {
    add(r.id);
    if (r.kind == RowKind::choice && !r.id.empty()) clicks.insert(r.id);
    for (const Control& c : r.controls) control(c);
    for (const Row& item : r.items) row(item);
  }
};

Ids ids_of(const Page& page) {
  Ids ids;
  for (const Section& s : page.sections) {
    for (const Row& r : s.rows) ids.row(r);
  }
  if (page.step) {
    for (const Control& c : page.step->buttons) ids.control(c);
  }
  return ids;
}

}  // namespace

std::vector<std::string> page_check(const Page& page) {
  std::vector<std::string> faults;
  for (const auto& [id, count] : ids_of(page).counts) {
    if (count > 1) faults.push_back("id \"" + id + "\" is used " + std::to_string(count) + " times");
  }
  return faults;
}

std::vector<std::string> page_check(const Page& page, const std::set<std::string, std::less<>>& handled) {
  std::vector<std::string> faults = page_check(page);
  const Ids ids = ids_of(page);
  for (const std::string& id : ids.clicks) {
    if (!handled.contains(id)) faults.push_back("no click reaches \"" + id + "\"");
  }
  for (const std::string& id : handled) {
    if (!ids.counts.contains(id)) faults.push_back("\"" + id + "\" is handled but no control has it");
  }
  return faults;
}

std::set<std::string, std::less<>> page_click_ids(const Page& page) { return ids_of(page).clicks; }

}  // namespace quelt::app

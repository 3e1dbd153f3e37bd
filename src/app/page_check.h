// What is wrong with a page as the window would draw it, as Qt's model tester
// does for models: an id twice (the renderer finds a widget by its id, and a
// click would reach the wrong control), and, given the ids its site handles,
// an enabled control no click reaches or a handled id no control has.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/page.h"

namespace quelt::app {

// Each fault as a line ("id \"x\" is used twice"); none for a sound page.
std::vector<std::string> page_check(const Page& page);
std::vector<std::string> page_check(const Page& page, const std::set<std::string, std::less<>>& handled);

// Every id on the page that takes a click: an enabled button, toggle,
// choice, chips or disclosure (an input's text comes through the input hooks).
std::set<std::string, std::less<>> page_click_ids(const Page& page);

}  // namespace quelt::app

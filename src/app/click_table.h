// What each control of one draw does, by its id: the table a page's site
// looks a click up in, and that `page_check` holds against the page drawn.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quelt::app {

// A click that shows another page of the window.
struct PageClick {
  uint8_t page = 0;
  bool operator==(const PageClick&) const = default;
};

template <class Click>
class ClickTable {
 public:
  // A later entry for the same id replaces the earlier one.
  void add(std::string id, Click click) { clicks_.insert_or_assign(std::move(id), std::move(click)); }
  // None for an id this draw didn't record.
  const Click* find(std::string_view id) const {
    auto found = clicks_.find(id);
    return found == clicks_.end() ? nullptr : &found->second;
  }
  // Another table's entries too (theirs win on a shared id).
  void merge(ClickTable other) {
    for (auto& [id, click] : other.clicks_) clicks_.insert_or_assign(id, std::move(click));
  }
  std::set<std::string, std::less<>> ids() const {
    std::set<std::string, std::less<>> out;
    for (const auto& entry : clicks_) out.insert(entry.first);
    return out;
  }

 private:
  std::map<std::string, Click, std::less<>> clicks_;
};

}  // namespace quelt::app

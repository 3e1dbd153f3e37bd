#include "desktop/ui_reader.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "base/text.h"
#include "desktop/atspi_bus.h"

namespace quelt {

namespace {

using namespace atspi;

constexpr const char* kUnavailable = "AT-SPI isn't available on this computer";
constexpr const char* kNotAnswering =
    " isn't answering AT-SPI right now (busy, or just starting). Try again in a moment, or use screenshot.";

bool blank(std::string_view s) { return text::trim(s).empty(); }

// 50 as "50", 12.5 as "12.5": the shortest text that reads back the same.
std::string number_text(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// What one element's facts say, as the agents' snapshots have it.
struct Info {
  std::optional<UiBounds> bounds;
  std::optional<std::string> name, value;
  std::optional<uint8_t> toggle;
  int32_t control_type = 50025;
  bool password = false, enabled = true, focused = false, editable = false, actionable = false;
  uint8_t selected = 2;
};

Info info_of(const Facts& f) {
  Info i;
  i.control_type = control_type_of(f.role, f.has(kMultiLine));
  i.password = f.role == kRolePasswordText;
  i.enabled = f.has(kEnabled) || f.has(kSensitive);
  i.focused = f.has(kFocused);
  i.bounds = f.bounds;
  i.editable = f.has_interface("org.a11y.atspi.EditableText") && f.has(kEditable) && !f.has(kReadOnly);
  i.actionable = !f.actions.empty();
  const bool checkable =
      f.role == kRoleCheckBox || f.role == kRoleCheckMenuItem || (f.role == kRoleToggleButton && !f.has(kExpandable));
  if (checkable) i.toggle = f.has(kIndeterminate) ? 2 : f.has(kChecked) ? 1 : 0;
  if (f.role == kRoleRadioButton || f.role == kRoleRadioMenuItem) i.selected = f.has(kChecked) ? 1 : 0;
  if (f.role == kRolePageTab || f.role == kRoleListItem || f.role == kRoleTreeItem)
    i.selected = f.has(kSelected) ? 1 : 0;
  if (!i.password) {
    if (f.text && i.control_type != 50020 && !f.text->empty()) {
      i.value = *f.text;
    } else if (!f.text && f.number) {
      i.value = number_text(*f.number);
    }
  }
  if (!blank(f.name)) {
    i.name = f.name;
  } else if (i.control_type == 50020 && f.text && !blank(*f.text)) {
    i.name = *f.text;
  } else if (i.control_type == 50003 || i.control_type == 50004 || i.control_type == 50030) {
    const std::string& help = !blank(f.description) ? f.description : f.placeholder;
    if (!blank(help)) i.name = help + " (placeholder)";
  }
  return i;
}

// Nameless panes and groups don't use up depth.
size_t child_depth_of(const Info& i, size_t depth) {
  const int32_t t = i.control_type;
  return (t == 50025 || t == 50026 || t == 50033) && !i.name ? depth : depth + 1;
}

std::string key_of(const UiElement& e) {
  std::string k;
  k.reserve(e.bus().size() + 1 + e.path().size());
  k.append(e.bus()).append(1, '\n').append(e.path());
  return k;
}

struct Walk {
  Walk(Bus& b, const UiWalkLimits& l) : bus(b), limits(l) {}

  Bus& bus;
  const UiWalkLimits& limits;
  std::vector<UiElement> elements;
  size_t visited = 0;
  bool truncated = false;
  // Asked for a family ahead of the walk, so that the app answers a whole
  // family's calls in one stream; each taken once. The walk itself, and so
  // what it keeps, is as if every element were asked for when reached.
  std::unordered_map<std::string, Answer> facts_ahead;
  std::unordered_map<std::string, std::vector<UiElement>> children_ahead;

  bool room() const { return visited < limits.max_nodes && std::chrono::steady_clock::now() < limits.deadline; }

  Answer take_facts(const UiElement& e) {
    if (auto it = facts_ahead.find(key_of(e)); it != facts_ahead.end()) {
      Answer a = std::move(it->second);
      facts_ahead.erase(it);
      return a;
    }
    Answer a;
    a.facts = bus.facts(e, &a.error);
    return a;
  }

  std::vector<UiElement> take_children(const UiElement& e) {
    if (auto it = children_ahead.find(key_of(e)); it != children_ahead.end()) {
      auto kids = std::move(it->second);
      children_ahead.erase(it);
      return kids;
    }
    auto kids = bus.children(e);
    return kids ? std::move(*kids) : std::vector<UiElement>{};
  }

  // The facts of `kids` (to be read at `depth`), and their children and
  // those children's facts: as many as the node limit could still reach.
  void ask_ahead(const std::vector<UiElement>& kids, size_t depth) {
    if (!room()) return;
    size_t budget = limits.max_nodes - visited;
    const size_t reach = std::min(budget, kids.size());
    std::vector<UiElement> ask;
    for (size_t k = 0; k < reach; ++k) {
      if (!facts_ahead.count(key_of(kids[k]))) ask.push_back(kids[k]);
    }
    auto answers = bus.facts_of(ask, limits.deadline);
    for (size_t k = 0; k < ask.size(); ++k) facts_ahead[key_of(ask[k])] = std::move(answers[k]);
    budget -= reach;
    std::vector<UiElement> parents;
    for (size_t k = 0; k < reach && budget > 0; ++k) {
      const auto it = facts_ahead.find(key_of(kids[k]));
      if (it == facts_ahead.end() || !it->second.facts || it->second.facts->child_count <= 0) continue;
      if (child_depth_of(info_of(*it->second.facts), depth) > limits.max_depth) continue;
      if (!children_ahead.count(key_of(kids[k]))) parents.push_back(kids[k]);
    }
    if (parents.empty() || !room()) return;
    auto lists = bus.children_of(parents, limits.deadline);
    std::vector<UiElement> grandkids;
    for (size_t k = 0; k < parents.size(); ++k) {
      auto kids_of =
          lists[k] ? std::move(*lists[k]) : std::vector<UiElement>{};  // a failed call: none, as when reached
      for (const auto& g : kids_of) {
        if (grandkids.size() < budget && !facts_ahead.count(key_of(g))) grandkids.push_back(g);
      }
      children_ahead[key_of(parents[k])] = std::move(kids_of);
    }
    if (grandkids.empty() || !room()) return;
    answers = bus.facts_of(grandkids, limits.deadline);
    for (size_t k = 0; k < grandkids.size(); ++k) facts_ahead[key_of(grandkids[k])] = std::move(answers[k]);
  }

  std::optional<UiNode> node(const UiElement& e, size_t depth, std::optional<CallError>* error = nullptr) {
    ++visited;
    auto answer = take_facts(e);
    if (error != nullptr && answer.error) *error = answer.error;
    const auto& facts = answer.facts;
    if (!facts) return std::nullopt;
    const Info i = info_of(*facts);
    const bool sized = i.bounds && i.bounds->w > 0 && i.bounds->h > 0;
    if (!sized && facts->child_count <= 0) return std::nullopt;
    const size_t child_depth = child_depth_of(i, depth);
    UiNode n;
    const int32_t t = i.control_type;
    static constexpr int32_t kAlways[] = {50000, 50002, 50005, 50007, 50011, 50013, 50015,
                                          50016, 50019, 50024, 50029, 50031, 50035};
    bool ref = std::find(std::begin(kAlways), std::end(kAlways), t) != std::end(kAlways);
    if (t == 50003 || ((t == 50004 || t == 50030) && i.editable)) {
      ref = true;
      n.text_entry = i.editable;
    } else if (!ref && i.name && i.actionable) {
      ref = true;
    }
    n.role = std::string(ui_role_name(t, i.password));
    n.password = i.password;
    n.enabled = i.enabled;
    n.focused = i.focused;
    n.bounds = i.bounds;
    n.name = i.name;
    if (!i.password) {
      if (t == 50002 && i.toggle) {
        n.value = *i.toggle == 1 ? "1" : *i.toggle == 2 ? "2" : "0";
      } else if ((t == 50019 || t == 50013) && i.selected != 2) {
        n.value = i.selected == 1 ? "1" : "0";
      } else if (i.toggle && !i.value) {
        n.value = *i.toggle == 1 ? "on" : "off";
      } else if (i.value && !i.value->empty()) {
        n.value = i.value;
      }
    }
    if (ref) {
      n.ref = elements.size();
      elements.push_back(e);
    }
    if (facts->child_count > 0) {
      if (child_depth <= limits.max_depth && room()) {
        const auto kids = take_children(e);
        ask_ahead(kids, child_depth);
        for (const auto& kid : kids) {
          if (!room()) {
            n.truncated = truncated = true;
            break;
          }
          std::optional<CallError> kid_error;
          if (auto c = node(kid, child_depth, &kid_error)) {
            n.children.push_back(std::move(*c));
          } else if (kid_error && kid_error->outcome == UiOutcome::TimedOut) {
            n.truncated = truncated = true;  // not read for being slow, which the snapshot says
          }
        }
      } else {
        n.truncated = truncated = true;
      }
    }
    return n;
  }
};

struct Window {
  UiElement element;
  Facts facts;
  bool popup() const {
    return facts.role == kRoleWindow || facts.role == kRoleMenu || facts.role == kRolePopupMenu ||
           facts.role == kRoleToolTip;
  }
};

// The press's action: click, toggle, expand or contract, else the first.
std::optional<int32_t> action_index(const std::vector<std::string>& actions) {
  for (const char* want : {"click", "press", "toggle", "expand or contract", "expand", "collapse", "activate"}) {
    for (size_t i = 0; i < actions.size(); ++i) {
      if (actions[i] == want) return static_cast<int32_t>(i);
    }
  }
  if (!actions.empty()) return 0;
  return std::nullopt;
}

UiResult outcome_of(const CallError& e) { return {e.outcome, e.outcome == UiOutcome::Failed ? e.text : ""}; }

UiResult bool_answer(Bus& bus, const UiElement& e, const char* iface, const char* member, const Bus::Append& append) {
  int ok = 0;
  if (auto err =
          bus.call(e, iface, member, append, [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &ok); })) {
    return outcome_of(*err);
  }
  if (!ok) return {UiOutcome::Failed, "the app didn't do it"};
  return {};
}

// The facts of an element that can be operated; otherwise none, with the
// outcome in `out` (gone, busy, disabled).
std::optional<Facts> operable_facts(Bus& bus, const UiElement& element, UiResult& out) {
  std::optional<CallError> error;
  auto f = bus.facts(element, &error);
  if (!f) {
    out = error ? outcome_of(*error) : UiResult{UiOutcome::Gone, ""};
    return std::nullopt;
  }
  if (!(f->has(kEnabled) || f->has(kSensitive))) {
    out = {UiOutcome::Failed, "it's disabled"};
    return std::nullopt;
  }
  return f;
}

// The focused element of the app `pid`'s active window, found by walking it.
std::optional<std::pair<UiElement, Facts>> find_focused(Bus& bus, uint32_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t visited = 0;
  std::function<std::optional<std::pair<UiElement, Facts>>(const UiElement&, int)> search =
      [&](const UiElement& e, int depth) -> std::optional<std::pair<UiElement, Facts>> {
    if (++visited > 4000 || depth > 60 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    auto f = bus.facts(e);
    if (!f) return std::nullopt;
    if (f->has(kFocused)) return std::make_pair(e, *f);
    if (f->child_count <= 0 || !f->has(kShowing)) return std::nullopt;
    auto kids = bus.children(e);
    if (!kids) return std::nullopt;
    for (const auto& k : *kids) {
      if (auto hit = search(k, depth + 1)) return hit;
    }
    return std::nullopt;
  };
  for (const auto& app : bus.apps_of(pid)) {
    auto windows = bus.children(app);
    if (!windows) continue;
    for (const auto& w : *windows) {
      auto f = bus.facts(w);
      if (!f || !f->has(kActive)) continue;
      if (auto hit = search(w, 0)) return hit;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view ui_role_name(int32_t t, bool password) {
  static constexpr const char* kNames[] = {
      "button",     "calendar", "checkbox", "combobox",    "textfield", "link",        "image",
      "listitem",   "list",     "menu",     "menubar",     "menuitem",  "progressbar", "radio",
      "scrollbar",  "slider",   "spinner",  "statusbar",   "tabgroup",  "tab",         "text",
      "toolbar",    "tooltip",  "tree",     "treeitem",    "custom",    "group",       "thumb",
      "table",      "row",      "document", "splitbutton", "window",    "pane",        "header",
      "headeritem", "table",    "titlebar", "separator",   "pane",      "toolbar"};
  static_assert(std::size(kNames) == 41);
  if (t == 50004 && password) return "passwordfield";
  if (t < 50000 || t > 50040) return "custom";
  return kNames[t - 50000];
}

Result<UiSnapshot> front_app_lookup(const AppRef& app, bool all_windows, const UiWalkLimits& limits) {
  const std::string who = app.title.empty() ? "That app" : app.title;
  std::optional<Result<UiSnapshot>> out;
  const bool have = with_bus([&](Bus& bus) {
    std::vector<Window> windows;
    bool busy = false;  // an app that doesn't answer isn't one without windows
    for (const auto& root : bus.apps_of(app.pid)) {
      std::optional<CallError> error;
      auto kids = bus.children(root, &error);
      busy = busy || (error && error->outcome == UiOutcome::TimedOut);
      const auto list = kids ? std::move(*kids) : std::vector<UiElement>{};
      auto answers = bus.facts_of(list);
      for (size_t k = 0; k < list.size(); ++k) {
        auto& f = answers[k].facts;
        busy = busy || (answers[k].error && answers[k].error->outcome == UiOutcome::TimedOut);
        if (f && f->has(kShowing) && f->has(kVisible)) windows.push_back({list[k], std::move(*f)});
      }
    }
    std::vector<Window> chosen;
    if (all_windows) {
      chosen = windows;
    } else {
      const Window* main = nullptr;
      for (const auto& w : windows) {
        if (w.facts.has(kActive)) main = &w;
        if (main != nullptr) break;
      }
      for (const auto& w : windows) {
        if (main == nullptr && !w.popup() && !blank(w.facts.name)) main = &w;
      }
      for (const auto& w : windows) {
        if (main == nullptr && !w.popup()) main = &w;
      }
      if (main != nullptr) chosen.push_back(*main);
      for (const auto& w : windows) {
        if (w.popup() && &w != main) chosen.push_back(w);
      }
    }
    if (chosen.empty()) {
      out = make_error(busy ? who + kNotAnswering
                            : who +
                                  " has no window open that AT-SPI can see (minimized ones count). Use "
                                  "screenshot.");
      return;
    }
    Walk walk(bus, limits);
    UiSnapshot snap;
    for (const auto& w : chosen) {
      if (!walk.room()) {
        snap.truncated = true;
        break;
      }
      std::optional<CallError> error;
      if (auto n = walk.node(w.element, 0, &error)) {
        snap.windows.push_back(std::move(*n));
      } else if (error && error->outcome == UiOutcome::TimedOut) {
        busy = true;
      }
    }
    if (snap.windows.empty()) {
      out = make_error(busy ? who + kNotAnswering : who + " has no window AT-SPI can read. Use screenshot.");
      return;
    }
    snap.elements = std::move(walk.elements);
    snap.truncated = snap.truncated || walk.truncated;
    out = std::move(snap);
  });
  if (!have) return make_error(kUnavailable);
  return std::move(*out);
}

std::optional<UiElementBrief> uia_element_info(const UiElement& element, UiOutcome* failure) {
  std::optional<UiElementBrief> out;
  if (failure != nullptr) *failure = UiOutcome::Failed;  // no accessibility bus
  with_bus([&](Bus& bus) {
    std::optional<CallError> error;
    auto f = bus.facts(element, &error);
    if (!f) {
      if (failure != nullptr) *failure = error ? error->outcome : UiOutcome::Gone;
      return;
    }
    const Info i = info_of(*f);
    UiElementBrief b;
    if (i.bounds && i.bounds->w > 0 && i.bounds->h > 0) b.bounds = i.bounds;
    b.role = std::string(ui_role_name(i.control_type, i.password));
    b.name = i.name;
    b.enabled = i.enabled;
    out = std::move(b);
  });
  return out;
}

UiResult uia_press(const UiElement& element) {
  UiResult out{UiOutcome::Failed, "AT-SPI isn't available"};
  with_bus([&](Bus& bus) {
    auto f = operable_facts(bus, element, out);
    if (!f) return;
    if (auto index = action_index(f->actions)) {
      out = bool_answer(bus, element, "org.a11y.atspi.Action", "DoAction",
                        [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", *index); });
      return;
    }
    // A selectable item: selected through its parent.
    UiElement parent;
    int32_t index = -1;
    auto perr = bus.call(
        element, "org.freedesktop.DBus.Properties", "Get",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "org.a11y.atspi.Accessible", "Parent"); },
        [&](sd_bus_message* m) {
          const char *b = nullptr, *p = nullptr;
          int r = sd_bus_message_read(m, "v", "(so)", &b, &p);
          if (r >= 0 && b != nullptr && p != nullptr) parent = UiElement(b, p);
          return r;
        });
    auto ierr = bus.call(element, "org.a11y.atspi.Accessible", "GetIndexInParent", {},
                         [&](sd_bus_message* m) { return sd_bus_message_read(m, "i", &index); });
    if (perr || ierr || index < 0 || parent.path().empty()) {
      out = {UiOutcome::NotSupported, ""};
      return;
    }
    out = bool_answer(bus, parent, "org.a11y.atspi.Selection", "SelectChild",
                      [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", index); });
  });
  return out;
}

std::optional<std::string> uia_get_value(const UiElement& element) {
  std::optional<std::string> out;
  with_bus([&](Bus& bus) {
    auto f = bus.facts(element);
    if (!f || f->role == kRolePasswordText) return;
    if (f->text) {
      out = f->text;
    } else if (f->number) {
      out = number_text(*f->number);
    }
  });
  return out;
}

UiResult uia_set_value(const UiElement& element, std::string_view text) {
  UiResult out{UiOutcome::Failed, "AT-SPI isn't available"};
  with_bus([&](Bus& bus) {
    auto f = operable_facts(bus, element, out);
    if (!f) return;
    if (f->has_interface("org.a11y.atspi.Component")) {
      bus.call(element, "org.a11y.atspi.Component", "GrabFocus", {}, {});  // a refusal doesn't stop the typing
    }
    if (f->has_interface("org.a11y.atspi.EditableText")) {
      const std::string value(text);
      out = bool_answer(bus, element, "org.a11y.atspi.EditableText", "SetTextContents",
                        [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", value.c_str()); });
      return;
    }
    if (f->has_interface("org.a11y.atspi.Value")) {
      double v = 0;
      const std::string t(text::trim(text));
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) {
        out = {UiOutcome::Failed, "that isn't a number"};
        return;
      }
      auto err = bus.call(element, "org.freedesktop.DBus.Properties", "Set",
                          [&](sd_bus_message* m) {
                            return sd_bus_message_append(m, "ssv", "org.a11y.atspi.Value", "CurrentValue", "d", v);
                          },
                          {});
      out = err ? outcome_of(*err) : UiResult{};
      return;
    }
    out = {UiOutcome::NotSupported, ""};
  });
  return out;
}

namespace {

int accepts_text(const Facts& f) {
  const int32_t t = control_type_of(f.role, f.has(kMultiLine));
  if (t != 50003 && t != 50004 && t != 50030) return 0;
  if (f.has_interface("org.a11y.atspi.EditableText")) return f.has(kEditable) && !f.has(kReadOnly) ? 1 : 0;
  return t == 50004 ? 1 : 0;
}

}  // namespace

int focused_accepts_text() {
  int out = 2;
  auto front = foreground_window();
  auto pid = front ? window_process_id(*front) : std::nullopt;
  if (!pid) return 2;
  with_bus([&](Bus& bus) {
    if (auto hit = find_focused(bus, *pid)) out = accepts_text(hit->second);
  });
  return out;
}

std::optional<TextFocus> front_text_focus() {
  auto front = foreground_window();
  if (!front) return std::nullopt;
  TextFocus t;
  if (auto pid = window_process_id(*front)) {
    t.pid = *pid;
    if (auto path = process_image_path(*pid)) t.app = app_name_from_exe(*path);
    t.title = app_display_name(*pid).value_or(t.app);
  }
  t.window_title = window_title_of(*front);
  if (t.pid == 0) return t;
  with_bus([&](Bus& bus) {
    auto hit = find_focused(bus, t.pid);
    if (!hit) return;
    const Facts& f = hit->second;
    const Info i = info_of(f);
    t.editable = accepts_text(f) == 1;
    t.role = std::string(ui_role_name(i.control_type, i.password));
    if (!blank(f.name)) t.name = f.name;
    if (t.editable && !i.password && f.text) t.value = f.text;
  });
  return t;
}

bool focused_is_password() {
  if (screen_locked()) return true;
  auto front = foreground_window();
  auto pid = front ? window_process_id(*front) : std::nullopt;
  if (!pid) return false;
  bool password = false;
  with_bus([&](Bus& bus) {
    if (auto hit = find_focused(bus, *pid)) password = hit->second.role == kRolePasswordText;
  });
  return password;
}

}  // namespace quelt

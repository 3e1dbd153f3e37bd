// Snapshots, the refs they hand out, and press and set_value on a ref.
#include "computer/elements.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "base/text.h"
#include "computer/guards.h"
#include "computer/marks.h"
#include "computer/summary.h"
#include "secrets/random.h"

namespace quelt::computer {
namespace {

namespace act = messages::action;
using namespace std::chrono_literals;

constexpr size_t kPerActor = 3, kKept = 16;
constexpr size_t kMaxSetChars = 10000;
constexpr uint64_t kMostLines = 2000;
constexpr size_t kShownChars = 80;
constexpr std::string_view kIdLetters = "abcdefghijkmnpqrstuvwxyz23456789";
constexpr std::string_view kApi = "AT-SPI";

std::string whole(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::optional<std::pair<double, double>> centre_of(const std::optional<UiBounds>& b) {
  if (!b) return std::nullopt;
  return std::pair{b->x + b->w / 2, b->y + b->h / 2};
}

std::vector<SizedDisplay> sized_displays(AgentServices& s, const AgentCall& call, bool& several) {
  std::vector<SizedDisplay> out;
  auto list = agent_list_displays(s);
  several = list && list->size() >= 2;
  if (!list) return out;
  for (const auto& d : *list) {
    auto [w, h] = s.pointer.screenshot_size(agent_actor_name(call), d.id, d.width, d.height);
    out.push_back({d, w, h});
  }
  return out;
}

void element_step_log(AgentServices& s, const AgentCall& call, std::string_view step, std::string_view detail,
                      const std::optional<UiBounds>& bounds) {
  std::optional<StepPoint> point;
  if (auto c = centre_of(bounds)) {
    if (auto at = agent_display_at_point(s, call, c->first, c->second)) point = StepPoint{at->display, at->fx, at->fy};
  }
  s.log_step(call, step, detail, point);
}

// A ref checked against the live control: still there, unchanged, enabled,
// and open to this agent's input.
struct LiveTarget {
  ResolvedRef ref;
  UiElementBrief now;
};

Result<LiveTarget> elements_press(AgentServices& s, const AgentCall& call, std::string_view ref) {
  auto resolved = elements_ref_resolve(s, call, ref);
  if (!resolved) return resolved.error();
  const RefTarget& t = *resolved->target;
  const std::string was = element_label(t.role, t.name);
  UiOutcome failure = UiOutcome::Gone;
  auto now = uia_element_info(t.element, &failure);
  // A hung app's controls are still there: "gone" would send the agent to a new snapshot.
  if (!now && failure == UiOutcome::TimedOut) {
    return make_error(resolved->app +
                      " isn't answering AT-SPI right now (busy, or just starting). Nothing was done; try "
                      "again in a moment.");
  }
  if (!now && failure == UiOutcome::Failed) return make_error("AT-SPI isn't available on this computer");
  if (!now) {
    return make_error(was + " in " + resolved->app +
                      " is gone (the window changed). Take a new snapshot. Nothing was done.");
  }
  if (now->role != t.role || (!t.name_may_change && now->name != t.name)) {
    return make_error(text::debug_quote(ref) + " was " + was + " but is now " + element_label(now->role, now->name) +
                      ": the window changed. Take a new snapshot. Nothing was done.");
  }
  if (!now->enabled) return make_error(was + " is disabled right now. Nothing was done.");
  if (auto guard = agent_input_guard(call, ProcessTarget{resolved->pid}); !guard) return guard.error();
  return LiveTarget{std::move(*resolved), std::move(*now)};
}

std::string gone_text(const std::string& label) {
  return label + " is gone (the window changed). Take a new snapshot. Nothing was done.";
}

// The click that stands in for a missing press, only where the element's
// own app is what the click would reach.
Outcome click_instead(AgentServices& s, const AgentCall& call, const LiveTarget& t, const std::string& label) {
  const auto c = centre_of(t.now.bounds);
  const auto at = c ? agent_display_at_point(s, call, c->first, c->second) : std::nullopt;
  if (at) {
    const auto there = frontmost_app(AppAtPoint{c->first, c->second});
    const auto own = frontmost_app(AppOfProcess{t.ref.pid});
    if (there && own && !there->empty() && *there == *own) {
      act::Click click;
      click.display = at->display;
      click.x = at->x;
      click.y = at->y;
      auto clicked = agent_click(s, call, click);
      if (!clicked) return clicked.error();
      return Json{{"text", label + " has no press through " + std::string(kApi) + ", so it was clicked (at " +
                               whole(at->x) + ", " + whole(at->y) + " on display " + std::to_string(at->display) +
                               ")."}};
    }
  }
  const std::string hint = at ? " Click it instead, at " + whole(at->x) + ", " + whole(at->y) + " on display " +
                                    std::to_string(at->display) + "."
                              : " Click it instead (take a screenshot to find it).";
  return make_error(label + " can't be pressed through " + std::string(kApi) + "; nothing was done." + hint);
}

}  // namespace

std::optional<DisplayPoint> agent_display_at_point(AgentServices& s, const AgentCall& call, double x, double y) {
  auto list = agent_list_displays(s);
  if (!list) return std::nullopt;
  for (const auto& d : *list) {
    if (x < d.x || y < d.y || x >= d.x + d.points_width || y >= d.y + d.points_height) continue;
    const double fx = (x - d.x) / std::max(d.points_width, 1.0), fy = (y - d.y) / std::max(d.points_height, 1.0);
    auto [w, h] = s.pointer.screenshot_size(agent_actor_name(call), d.id, d.width, d.height);
    return DisplayPoint{d.id, fx * w, fy * h, static_cast<float>(fx), static_cast<float>(fy)};
  }
  return std::nullopt;
}

std::string elements_id_new() {
  std::array<unsigned char, 4> bytes{};
  // Refs must not be guessable: without system randomness the process ends
  // as it does for any other secret.
  if (!fill_random(bytes)) (void)random_token("");
  std::string id;
  for (unsigned char b : bytes) id += kIdLetters[b & 31];
  return id;
}

void SnapshotShelf::store(SnapshotRecord record) {
  std::lock_guard lock(mu_);
  const std::string actor = record.actor;
  records_.push_back(std::move(record));
  auto of_actor = [&] {
    return std::count_if(records_.begin(), records_.end(), [&](const auto& r) { return r.actor == actor; });
  };
  while (of_actor() > static_cast<std::ptrdiff_t>(kPerActor)) {
    records_.erase(std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.actor == actor; }));
  }
  while (records_.size() > kKept) records_.pop_front();
}

void SnapshotShelf::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
}

Result<ResolvedRef> SnapshotShelf::resolve(const std::string& actor, const RefText& ref) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(records_.begin(), records_.end(),
                         [&](const auto& r) { return r.id == ref.snapshot && r.actor == actor; });
  if (it == records_.end()) {
    return make_error("Snapshot " + ref.snapshot + " is gone (only your last " + std::to_string(kPerActor) +
                      " are kept). Take a new snapshot. Nothing was done.");
  }
  if (ref.number > it->refs.size()) {
    return make_error("Snapshot " + ref.snapshot + " has no element e" + std::to_string(ref.number) +
                      ". Nothing was done.");
  }
  return ResolvedRef{it->app, it->pid, it->refs[ref.number - 1]};
}

Result<ResolvedRef> elements_ref_resolve(AgentServices& s, const AgentCall& call, std::string_view ref) {
  auto parsed = elements_ref_parse(ref);
  if (!parsed) return parsed.error();
  return s.snapshots->resolve(agent_actor_name(call), *parsed);
}

Result<void> agent_read_allowed(const AgentCall& call, const std::string& app, const std::string& title) {
  if (!call.grant_id) return {};
  if (app_is_protected(app))
    return make_error(title + " is protected: agents don't read it. Ask the person with request_help.");
  if (call.apps && std::find(call.apps->begin(), call.apps->end(), app) == call.apps->end()) {
    return make_error("This agent only sees " + text::join(*call.apps, ", ") + ".");
  }
  return {};
}

Outcome elements_snapshot(AgentServices& s, const AgentCall& call, const act::Snapshot& request) {
  if (auto gate = agent_pause_gate(s, call, true); !gate) return gate.error();
  auto app = resolve_target_app(request.app);
  if (!app) return app.error();
  if (auto allowed = agent_read_allowed(call, app->app, app->title); !allowed) return allowed.error();
  auto tree =
      front_app_lookup(*app, request.all_windows, UiWalkLimits{40, 6000, std::chrono::steady_clock::now() + 4s});
  if (!tree) return tree.error();
  const std::string id = elements_id_new();
  bool several = false;
  const auto displays = sized_displays(s, call, several);
  std::optional<uint64_t> asked;
  if (request.max_lines) asked = request.max_lines->value;
  const auto lines = elements_find(elements_flatten(tree->windows), request.find.value_or(""));
  const ElementsText written = elements_tree_read(lines, id, elements_max_lines(asked), displays, several);

  SnapshotRecord record{id, agent_actor_name(call), app->title, {}, app->pid};
  for (const UiNode* n : written.refs) {
    record.refs.push_back(std::make_shared<const RefTarget>(
        RefTarget{n->role, n->name, tree->elements[*n->ref], n->password, n->text_entry || n->password, false}));
  }
  s.snapshots->store(std::move(record));

  std::string header = app->title + " (" + app->app + "), snapshot " + id + ": " + std::to_string(written.refs.size()) +
                       " elements to act on with press or set_value, by ref; \"at x,y\" is where it is in "
                       "screenshot pixels, for click.";
  if (tree->truncated) header += " Parts marked \u2026 weren't read (too large or slow): use screenshot for those.";
  if (request.find && !text::trim(*request.find).empty()) {
    const std::string q = text::debug_quote(*request.find);
    header += lines.empty() ? " Nothing in it says " + q + ": try other words, or a snapshot without find."
                            : " Only what says " + q + ", under what it's in.";
  }
  if (written.left_out > 0) {
    header += " " + std::to_string(written.left_out) + " more lines not shown (pass max_lines for more).";
  }
  s.log_step(call, "snapshot", "of " + app->title, std::nullopt);

  Json marks = Json::array();
  for (size_t i = 0; i < written.refs.size(); ++i) {
    if (const auto& b = written.refs[i]->bounds) marks.push_back(mark_json({double(i + 1), b->x, b->y, b->w, b->h}));
  }
  return Json{{"text", header + "\n\n" + written.lines},
              {"snapshot", id},
              {"refs", written.refs.size()},
              {"marks", std::move(marks)},
              {"bundle", app->app}};
}

Outcome elements_marked_screenshot(AgentServices& s, const AgentCall& call, std::optional<uint32_t> display,
                                   std::optional<ShotLimit> limit) {
  act::Snapshot front;
  front.max_lines = json::Usize{kMostLines};
  auto snap = elements_snapshot(s, call, front);
  if (!snap) {
    auto shot = agent_screenshot(s, call, display, limit, nullptr);
    if (shot) (*shot)["snapshot_text"] = "(No numbered boxes: " + snap.message() + ")";
    return shot;
  }
  const Json* bundle = snap->contains("bundle") && (*snap)["bundle"].is_string() ? &(*snap)["bundle"] : nullptr;
  Json kept = Json::array();
  std::map<uint32_t, size_t> on_display;
  const auto list = agent_list_displays(s);
  for (const Json& m : (*snap)["marks"]) {
    if (!m.is_array() || m.size() < 5 ||
        !std::all_of(m.begin(), m.begin() + 5, [](const Json& v) { return v.is_number(); }))
      continue;
    const double x = m[1].get<double>(), y = m[2].get<double>(), w = m[3].get<double>(), h = m[4].get<double>();
    if (!(w > 0 && h > 0) || !bundle) continue;
    const double cx = x + w / 2, cy = y + h / 2;
    const auto there = frontmost_app(AppAtPoint{cx, cy});
    if (!there || *there != bundle->get<std::string>()) continue;
    kept.push_back(mark_json({m[0].get<double>(), x, y, w, h}));
    if (!list) continue;
    for (const auto& d : *list) {
      if (cx >= d.x && cy >= d.y && cx < d.x + d.points_width && cy < d.y + d.points_height) {
        ++on_display[d.id];
        break;
      }
    }
  }
  if (!display) display = most_marked(on_display);
  (*snap)["marks"] = std::move(kept);
  auto shot = agent_screenshot(s, call, display, limit, &*snap);
  if (shot) (*shot)["snapshot_text"] = (*snap)["text"];
  return shot;
}

Outcome agent_press(AgentServices& s, const AgentCall& call, const act::Press& press) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  auto t = elements_press(s, call, press.ref);
  if (!t) return t.error();
  const std::string label = element_label(t->now.role, t->now.name);
  const UiResult r = uia_press(t->ref.target->element);
  std::string message;
  switch (r.outcome) {
    case UiOutcome::Done: message = "Pressed " + label + "."; break;
    case UiOutcome::TimedOut:
      message = "Pressed " + label +
                ", but the app didn't confirm it in time (it may be busy, or a dialog opened). Check with snapshot or "
                "screenshot before pressing again.";
      break;
    case UiOutcome::Gone: return make_error(gone_text(label));
    case UiOutcome::Failed:
      return make_error("Pressing " + label + " failed (" + r.text +
                        "); it may not have happened. Check before trying again.");
    case UiOutcome::NotSupported: return click_instead(s, call, *t, label);
  }
  element_step_log(s, call, "press", label, t->now.bounds);
  return Json{{"text", message}};
}

Outcome agent_set_value(AgentServices& s, const AgentCall& call, const act::SetValue& set) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  const size_t n = char_count(set.text);
  if (n > kMaxSetChars) return make_error("too much text at once (10,000 characters at most)");
  auto t = elements_press(s, call, set.ref);
  if (!t) return t.error();
  const RefTarget& target = *t->ref.target;
  const std::string label = element_label(t->now.role, t->now.name);
  if (!target.takes_text) {
    return make_error(label + " isn't a text field: use press, or click it and type_text. Nothing was done.");
  }
  if (target.password && call.grant_id) {
    return make_error(label + " is a password field. Ask the person to fill it in with request_help.");
  }
  const UiResult r = uia_set_value(target.element, set.text);
  std::string message;
  switch (r.outcome) {
    case UiOutcome::Done:
    case UiOutcome::TimedOut: {
      if (target.password) {
        message = "Filled in " + label + ".";
        break;
      }
      const auto shown = uia_get_value(target.element);
      if (!shown) {
        message = "Set " + label + ", but couldn't read it back to check.";
      } else if (*shown == set.text) {
        message = "Set " + label + ".";
      } else {
        message = "Set " + label + ", but it now shows " + one_line_text(*shown, kShownChars) +
                  ": the app may have changed or refused it.";
      }
      break;
    }
    case UiOutcome::NotSupported:
      return make_error(label + " can't be filled in through " + std::string(kApi) +
                        "; nothing was done. Click it and use type_text.");
    case UiOutcome::Gone: return make_error(gone_text(label));
    case UiOutcome::Failed:
      return make_error("Filling in " + label + " failed (" + r.text + "). Check it before trying again.");
  }
  // What was filled in never reaches the log, only how long it was.
  element_step_log(s, call, "fill", label + " (" + std::to_string(n) + " characters)", t->now.bounds);
  return Json{{"text", message}};
}

}  // namespace quelt::computer

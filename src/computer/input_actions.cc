// Displays, the pause gate, the send primitives and the pointer and keyboard
// actions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/clock.h"
#include "base/text.h"
#include "computer/actions.h"
#include "computer/guards.h"
#include "computer/keys.h"
#include "computer/summary.h"
#include "input/typing.h"
#include "testmode/switch.h"
#include "video/video_services.h"

namespace quelt::computer {
namespace {

using namespace std::chrono_literals;
namespace act = messages::action;

constexpr size_t kMaxTypedChars = 10000;
constexpr auto kClickPause = 30ms;
constexpr int kDragSteps = 12;
constexpr auto kDragStepPause = 16ms;
constexpr auto kGatePoll = 200ms;

Json ok_reply() { return Json{{"ok", true}}; }

std::string whole(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// The capture draws the pointer by who moved it last (agents are mover 1).
void note_agent_move(AgentServices& s) {
  if (!s.context.video) return;
  auto& g = s.context.video->pointer;
  g.last_mover = 1;
  g.last_move_ms = input_clock_ms();
}

// The pointer move every pointer action makes: stop check, then the move.
Result<void> agent_pointer_move(AgentServices& s, const AgentCall& call, const DisplayDesc& d, const Mapped& m) {
  if (auto stopped = agent_stopped_error(s)) return make_error(*stopped);
  if (auto guard = agent_input_guard(call, PointTarget{m.desktop_x, m.desktop_y}); !guard) return guard;
  s.pointer.position_set(m.desktop_x, m.desktop_y);
  note_agent_move(s);
  if (s.context.with_input) s.context.with_input([&](InputInjector& in) { in.move_to_display(d.id, m.fx, m.fy); });
  return {};
}

Mapped fraction_point(const DisplayDesc& d, float fx, float fy) {
  return {fx, fy, d.x + d.points_width * fx, d.y + d.points_height * fy};
}

// A drag's left button, let go however the drag ends.
struct DragButtonGuard {
  AgentServices& s;
  const AgentCall& call;
  bool down = false;
  void release() {
    if (!down) return;
    down = false;
    (void)agent_send_input(s, call, MouseUp{0});
  }
  ~DragButtonGuard() { release(); }
};

std::optional<uint8_t> button_code(const std::optional<std::string>& name) {
  const std::string b = name.value_or("left");
  if (b == "left") return 0;
  if (b == "middle") return 1;
  if (b == "right") return 2;
  return std::nullopt;
}

std::string char_quoted(char32_t c) {
  std::string s;
  text::utf8_append(s, c);
  if (c == U'\'') return "'\\''";
  std::string q = text::debug_quote(s);  // "…" with escapes
  return "'" + q.substr(1, q.size() - 2) + "'";
}

}  // namespace

Result<std::vector<DisplayDesc>> agent_list_displays(AgentServices& s) {
  if (!s.context.displays) return make_error(std::string(kNotReady));
  return s.context.displays->all_displays();
}

Result<DisplayDesc> agent_find_display(AgentServices& s, std::optional<uint32_t> id) {
  auto list = agent_list_displays(s);
  if (!list) return list.error();
  if (id) {
    for (const auto& d : *list) {
      if (d.id == *id) return d;
    }
    return make_error("no display " + std::to_string(*id));
  }
  if (list->empty()) return make_error("no displays");
  for (const auto& d : *list) {
    if (d.main) return d;
  }
  return list->front();
}

Json displays_json(const std::vector<DisplayDesc>& displays) {
  Json out = Json::array();
  auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  for (const auto& d : displays) {
    out.push_back(Json{{"id", d.id},
                       {"width", d.width},
                       {"height", d.height},
                       {"main", d.main},
                       {"x", number(d.x)},
                       {"y", number(d.y)}});
  }
  return out;
}

Mapped agent_map_point(AgentServices& s, const AgentCall& call, const DisplayDesc& display, double x, double y) {
  auto [w, h] = s.pointer.screenshot_size(agent_actor_name(call), display.id, display.width, display.height);
  const double fx = std::clamp(x / std::max<uint32_t>(w, 1), 0.0, 1.0);
  const double fy = std::clamp(y / std::max<uint32_t>(h, 1), 0.0, 1.0);
  return fraction_point(display, static_cast<float>(fx), static_cast<float>(fy));
}

Result<void> agent_pause_gate(AgentServices& s, const AgentCall& call, bool observe_only) {
  // While agents act the pointer is drawn into the video.
  if (s.context.video) {
    s.context.video->pointer.agent_last_act_ms = input_clock_ms();
    cursor_update_pointer_mode(*s.context.video);
  }
  const GateClock& clock = s.gate_clock;
  const uint64_t start = clock.steady_ms();
  const uint64_t limit_ms = call.grant_id ? 20'000 : 600'000;
  bool waiting_logged = false;
  for (;;) {
    const AgentFlags flags = agent_paused_stopped(s);
    if (flags.stopped) return make_error(std::string(kStoppedText));
    if (auto valid = agent_grant_still_valid(call, unix_time_s()); !valid) return valid;
    bool in_use = false;
    if (!observe_only) {
      const ComputerContext& ctx = s.context;
      if (ctx.last_viewer_input_ms) in_use = input_is_recent(ctx.last_viewer_input_ms(), clock.wall_ms());
      if (!in_use) {
        in_use =
            test_mode_enabled() ? local_input_test_override() : (ctx.local_input_recent && ctx.local_input_recent());
      }
    }
    if (!flags.paused && !in_use) return {};
    if (in_use && !waiting_logged) {
      s.log_step(call, "waiting", "while you use the computer", std::nullopt);
      waiting_logged = true;
    }
    if (clock.steady_ms() - start > limit_ms) {
      if (flags.paused) return make_error("The user paused agents. Try again in a minute, or wait for them to resume.");
      return make_error("The person is using the computer right now. Try again in a minute.");
    }
    clock.sleep(kGatePoll);
  }
}

Result<void> agent_send_inputs(AgentServices& s, const AgentCall& call, const std::vector<InputEvent>& events) {
  const bool only_releases = std::all_of(events.begin(), events.end(), [](const InputEvent& e) {
    return std::holds_alternative<MouseUp>(e) || std::holds_alternative<KeyUp>(e);
  });
  if (!only_releases) {
    if (auto stopped = agent_stopped_error(s)) return make_error(*stopped);
  }
  auto has = [&](auto pred) { return std::any_of(events.begin(), events.end(), pred); };
  if (has([](const InputEvent& e) { return std::holds_alternative<KeyDown>(e); })) {
    if (auto guard = agent_input_guard(call, KeyboardTarget{}); !guard) return guard;
  }
  if (has([](const InputEvent& e) {
        return std::holds_alternative<MouseDown>(e) || std::holds_alternative<::quelt::Scroll>(e);
      })) {
    auto at = s.pointer.position();
    InputTarget target = at ? InputTarget(PointTarget{at->first, at->second}) : InputTarget(NoPoint{});
    if (auto guard = agent_input_guard(call, target); !guard) return guard;
  }
  if (has([](const InputEvent& e) {
        return std::holds_alternative<MouseMove>(e) || std::holds_alternative<MouseMoveBy>(e);
      })) {
    note_agent_move(s);
  }
  if (s.context.with_input) {
    s.context.with_input([&](InputInjector& in) {
      for (const auto& e : events) in.handle_event(e);
    });
  }
  return {};
}

Result<void> agent_send_input(AgentServices& s, const AgentCall& call, const InputEvent& event) {
  return agent_send_inputs(s, call, std::vector<InputEvent>{event});
}

Outcome agent_click(AgentServices& s, const AgentCall& call, const act::Click& a) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  auto d = agent_find_display(s, a.display);
  if (!d) return d.error();
  auto button = button_code(a.button);
  if (!button) return make_error("unknown button " + *a.button);
  const Mapped m = agent_map_point(s, call, *d, a.x, a.y);
  if (auto moved = agent_pointer_move(s, call, *d, m); !moved) return moved.error();
  const int clicks = (!a.count || *a.count == 0) ? 1 : std::min<int>(*a.count, 3);
  for (int i = 0; i < clicks; ++i) {
    if (auto sent = agent_send_inputs(s, call, {MouseDown{*button}, MouseUp{*button}}); !sent) return sent.error();
    std::this_thread::sleep_for(kClickPause);
  }
  const char* kind = clicks == 3    ? "triple-click"
                     : clicks == 2  ? "double-click"
                     : *button == 2 ? "right-click"
                                    : "click";
  s.log_step(call, kind, "at " + whole(a.x) + ", " + whole(a.y), StepPoint{d->id, m.fx, m.fy});
  return ok_reply();
}

Outcome agent_move(AgentServices& s, const AgentCall& call, const act::Move& a) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  auto d = agent_find_display(s, a.display);
  if (!d) return d.error();
  const Mapped m = agent_map_point(s, call, *d, a.x, a.y);
  if (auto moved = agent_pointer_move(s, call, *d, m); !moved) return moved.error();
  s.log_step(call, "move", "to " + whole(a.x) + ", " + whole(a.y), StepPoint{d->id, m.fx, m.fy});
  return ok_reply();
}

Outcome agent_drag(AgentServices& s, const AgentCall& call, const act::Drag& a) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  auto d = agent_find_display(s, a.display);
  if (!d) return d.error();
  const Mapped from = agent_map_point(s, call, *d, a.from_x, a.from_y);
  const Mapped to = agent_map_point(s, call, *d, a.to_x, a.to_y);
  if (auto moved = agent_pointer_move(s, call, *d, from); !moved) return moved.error();
  if (auto pressed = agent_send_input(s, call, MouseDown{0}); !pressed) return pressed.error();
  DragButtonGuard guard{s, call, true};
  for (int i = 1; i <= kDragSteps; ++i) {
    const float t = static_cast<float>(i) / kDragSteps;
    std::this_thread::sleep_for(kDragStepPause);
    const Mapped step = fraction_point(*d, from.fx + (to.fx - from.fx) * t, from.fy + (to.fy - from.fy) * t);
    if (auto moved = agent_pointer_move(s, call, *d, step); !moved) return moved.error();
  }
  guard.release();
  s.log_step(call, "drag",
             "from " + whole(a.from_x) + ", " + whole(a.from_y) + " to " + whole(a.to_x) + ", " + whole(a.to_y),
             StepPoint{d->id, to.fx, to.fy});
  return ok_reply();
}

Outcome agent_scroll(AgentServices& s, const AgentCall& call, const act::Scroll& a) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  auto d = agent_find_display(s, a.display);
  if (!d) return d.error();
  const Mapped m = agent_map_point(s, call, *d, a.x, a.y);
  if (auto moved = agent_pointer_move(s, call, *d, m); !moved) return moved.error();
  if (auto sent = agent_send_input(s, call, ::quelt::Scroll{static_cast<float>(a.dx), static_cast<float>(a.dy)});
      !sent) {
    return sent.error();
  }
  s.log_step(call, "scroll", "by " + whole(a.dx) + ", " + whole(a.dy), StepPoint{d->id, m.fx, m.fy});
  return ok_reply();
}

Outcome agent_type(AgentServices& s, const AgentCall& call, const act::Type& a) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  const size_t n = char_count(a.text);
  if (n > kMaxTypedChars) return make_error("too much text at once (10,000 characters at most)");
  if (auto guard = agent_input_guard(call, KeyboardTarget{}); !guard) return guard.error();
  bool typed = false;
  // One character per hold of the input lock: viewers' input goes in between.
  if (s.context.with_input) typed = type_text_paced(s.context.with_input, a.text).has_value();
  if (!typed) {
    std::vector<InputEvent> events;
    size_t pos = 0;
    while (pos < a.text.size()) {
      auto c = text::utf8_next(a.text, pos);
      auto keys = c ? key_events_for_char(*c) : std::nullopt;
      if (!keys)
        return make_error("can't type " + char_quoted(c.value_or(U'\uFFFD')) + " on this computer; try pasting it");
      events.insert(events.end(), keys->begin(), keys->end());
    }
    if (auto sent = agent_send_inputs(s, call, events); !sent) return sent.error();
  }
  // What was typed never reaches the log, whoever typed it.
  s.log_step(call, "type", std::to_string(n) + " characters", std::nullopt);
  return ok_reply();
}

Outcome agent_key(AgentServices& s, const AgentCall& call, const act::Key& a) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  if (auto guard = agent_input_guard(call, KeyboardTarget{}); !guard) return guard.error();
  auto codes = parse_key_combo(a.keys);
  if (!codes) return codes.error();
  std::vector<InputEvent> events;
  for (uint16_t c : *codes) events.emplace_back(KeyDown{c});
  for (auto it = codes->rbegin(); it != codes->rend(); ++it) events.emplace_back(KeyUp{*it});
  if (auto sent = agent_send_inputs(s, call, events); !sent) return sent.error();
  s.log_step(call, "key", agent_keys_log_text(a.keys, secure_input_active()), std::nullopt);
  return ok_reply();
}

}  // namespace quelt::computer

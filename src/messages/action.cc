#include "messages/action.h"

#include "base/text.h"
#include "json/declare.h"
#include "json/text.h"

namespace quelt::messages {

namespace action {

QUELT_JSON_VARIANT(Action, Screenshot, QF(display), QF(max_width), QF(max_height), QF(marks, defaulted));
QUELT_JSON_VARIANT(Action, Click, QF(display), QF(x), QF(y), QF(button), QF(count, defaulted));
QUELT_JSON_VARIANT(Action, Move, QF(display), QF(x), QF(y));
QUELT_JSON_VARIANT(Action, Drag, QF(display), QF(from_x), QF(from_y), QF(to_x), QF(to_y));
QUELT_JSON_VARIANT(Action, Scroll, QF(display), QF(x), QF(y), QF(dx, defaulted), QF(dy, defaulted));
QUELT_JSON_VARIANT(Action, Type, QF(text));
QUELT_JSON_VARIANT(Action, Key, QF(keys));
QUELT_JSON_VARIANT(Action, WaitForChange, QF(display), QF(timeout_ms), QF(idle_ms), QF(change, defaulted),
                   QF(region), QF(since));
// `find` may be left off the end of the array form like a defaulted key.
QUELT_JSON_VARIANT(Action, Snapshot, QF(app), QF(all_windows, defaulted), QF(max_lines), QF(find, defaulted));
QUELT_JSON_VARIANT(Action, Press, QF(ref));
QUELT_JSON_VARIANT(Action, SetValue, QF(ref), QF(text));
QUELT_JSON_VARIANT(Action, RequestHelp, QF(text), QF(wait_ms));
QUELT_JSON_VARIANT(Action, Confirm, QF(text), QF(wait_ms));
QUELT_JSON_VARIANT(Action, CheckAnswer, QF(id), QF(wait_ms));
QUELT_JSON_VARIANT(Action, Record, QF(seconds), QF(start, defaulted), QF(stop));
QUELT_JSON_VARIANT(Action, RunCommand, QF(command), QF(cwd), QF(timeout_ms), QK("stdin", stdin_text));
QUELT_JSON_VARIANT(Action, Open, QF(app), QF(url));
QUELT_JSON_UNIT(Action, Apps);
QUELT_JSON_VARIANT(Action, AppLink, QF(app), QF(minutes), QF(view_only, defaulted), QF(anywhere, defaulted));

QUELT_JSON_FAMILY(Action, "action",
    QV("screenshot", Screenshot), QV("click", Click), QV("move", Move), QV("drag", Drag),
    QV("scroll", Scroll), QV("type", Type), QV("key", Key), QV("wait_for_change", WaitForChange),
    QV("snapshot", Snapshot), QV("press", Press), QV("set_value", SetValue),
    QV("request_help", RequestHelp), QV("confirm", Confirm), QV("check_answer", CheckAnswer),
    QV("record", Record), QV("run_command", RunCommand), QV("open", Open), QV("apps", Apps),
    QV("app_link", AppLink));

}  // namespace action

Result<Action> action_from_text(std::string_view bytes) { return json::from_json<Action>(bytes); }

Result<Action> action_from_value(const json::Any& value) {
  return json::from_any_text<Action>(value.text());
}

Result<size_t> action_kind_field(const json::Any& tag) {
  Action probe;
  const json::FamilyDesc& d = json_family(&probe);
  json::Reader r(tag.text(), false);
  if (r.peek() != '"') {
    r.invalid_type("variant identifier");
    return make_error(r.take_error());
  }
  std::string scratch;
  std::string_view name;
  if (!r.string(name, scratch)) return make_error(r.take_error());
  for (size_t i = 0; i < d.count; ++i) {
    if (d.variants[i].tag == name) return d.variants[i].index;
  }
  return make_error("unknown variant `" + std::string(name) + "`, expected " + d.expected);
}

std::string_view action_tag(const Action& action) { return json_family(&action).variants[action.index()].tag; }

bool act_content_type_ok(std::string_view content_type) {
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  return text::iequals_ascii(text::trim(essence), "application/json");
}

std::string act_error_body(std::string_view message) {
  std::string out = "{\"error\":";
  json::write_string(out, message);
  out += '}';
  return out;
}

}  // namespace quelt::messages

#include "messages/action.h"

#include "base/text.h"
#include "json/declare.h"
#include "json/text.h"

namespace quelt::messages {

namespace action {

QUELT_JSON_VARIANT(Action, Screenshot, QUELT_F(display), QUELT_F(max_width), QUELT_F(max_height),
                   QUELT_F(marks, defaulted));
QUELT_JSON_VARIANT(Action, Click, QUELT_F(display), QUELT_F(x), QUELT_F(y), QUELT_F(button), QUELT_F(count, defaulted));
QUELT_JSON_VARIANT(Action, Move, QUELT_F(display), QUELT_F(x), QUELT_F(y));
QUELT_JSON_VARIANT(Action, Drag, QUELT_F(display), QUELT_F(from_x), QUELT_F(from_y), QUELT_F(to_x), QUELT_F(to_y));
QUELT_JSON_VARIANT(Action, Scroll, QUELT_F(display), QUELT_F(x), QUELT_F(y), QUELT_F(dx, defaulted),
                   QUELT_F(dy, defaulted));
QUELT_JSON_VARIANT(Action, Type, QUELT_F(text));
QUELT_JSON_VARIANT(Action, Key, QUELT_F(keys));
QUELT_JSON_VARIANT(Action, WaitForChange, QUELT_F(display), QUELT_F(timeout_ms), QUELT_F(idle_ms),
                   QUELT_F(change, defaulted), QUELT_F(region), QUELT_F(since));
// `find` may be left off the end of the array form like a defaulted key.
QUELT_JSON_VARIANT(Action, Snapshot, QUELT_F(app), QUELT_F(all_windows, defaulted), QUELT_F(max_lines),
                   QUELT_F(find, defaulted));
QUELT_JSON_VARIANT(Action, Press, QUELT_F(ref));
QUELT_JSON_VARIANT(Action, SetValue, QUELT_F(ref), QUELT_F(text));
QUELT_JSON_VARIANT(Action, RequestHelp, QUELT_F(text), QUELT_F(wait_ms));
QUELT_JSON_VARIANT(Action, Confirm, QUELT_F(text), QUELT_F(wait_ms));
QUELT_JSON_VARIANT(Action, CheckAnswer, QUELT_F(id), QUELT_F(wait_ms));
QUELT_JSON_VARIANT(Action, Record, QUELT_F(seconds), QUELT_F(start, defaulted), QUELT_F(stop));
QUELT_JSON_VARIANT(Action, RunCommand, QUELT_F(command), QUELT_F(cwd), QUELT_F(timeout_ms),
                   QUELT_K("stdin", stdin_text));
QUELT_JSON_VARIANT(Action, Open, QUELT_F(app), QUELT_F(url));
QUELT_JSON_UNIT(Action, Apps);
QUELT_JSON_VARIANT(Action, AppLink, QUELT_F(app), QUELT_F(minutes), QUELT_F(view_only, defaulted),
                   QUELT_F(anywhere, defaulted));

QUELT_JSON_FAMILY(Action, "action", QUELT_V("screenshot", Screenshot), QUELT_V("click", Click), QUELT_V("move", Move),
                  QUELT_V("drag", Drag), QUELT_V("scroll", Scroll), QUELT_V("type", Type), QUELT_V("key", Key),
                  QUELT_V("wait_for_change", WaitForChange), QUELT_V("snapshot", Snapshot), QUELT_V("press", Press),
                  QUELT_V("set_value", SetValue), QUELT_V("request_help", RequestHelp), QUELT_V("confirm", Confirm),
                  QUELT_V("check_answer", CheckAnswer), QUELT_V("record", Record), QUELT_V("run_command", RunCommand),
                  QUELT_V("open", Open), QUELT_V("apps", Apps), QUELT_V("app_link", AppLink));

}  // namespace action

Result<Action> action_from_text(std::string_view bytes) { return json::from_json<Action>(bytes); }

Result<Action> action_from_value(const json::Any& value) { return json::from_any_text<Action>(value.text()); }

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

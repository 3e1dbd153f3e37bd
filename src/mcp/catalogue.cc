#include "mcp/catalogue.h"

#include <string_view>

namespace quelt::mcp {
namespace {

// A property schema written as JSON; a value "$name" stands for a copy of
// one of the shared schemas below.
struct ToolRow {
  std::string_view name;
  std::string_view description;
  std::string_view properties;  // a JSON object, in the tool's order
  std::string_view required;    // a JSON array
};

constexpr std::string_view kShared = R"({
  "$display": {"type": "integer", "description": "Display id (from list_displays); the main display if left out."},
  "$coordinate": {"type": "number", "description": "In pixels of the latest screenshot of this display."},
  "$screenshot_after": {"type": "boolean", "description": "Take a screenshot once the screen settles, and return it."},
  "$wait_seconds": {"type": "integer", "minimum": 0, "description": "How long to wait for the answer before returning (it stays pending after)."},
  "$machine": {"type": "string", "description": "Another computer on the tailnet, by name (from list_machines); this one if left out."}
})";

constexpr ToolRow kTools[] = {
    {"list_machines",
     "The computers on the user's tailnet: which run Quelt and are online. Use their name as `machine` in the other "
     "tools to work on them.",
     "{}", "[]"},
    {"list_displays", "The computer's displays: ids, sizes in pixels, which is main, and how they're arranged.", "{}",
     "[]"},
    {"screenshot",
     "A picture of a display (1280\u00d7800 at most unless asked). Click, move, drag and scroll coordinates are in the "
     "pixels of the latest screenshot of that display. Comes with a seq: pass it to wait_for_change as `since` to "
     "count only changes after this picture.",
     R"({"display": "$display", "max_width": {"type": "integer"}, "max_height": {"type": "integer"},
         "marks": {"type": "boolean", "description": "Also read the app in front (as snapshot does) and number its elements on the picture: box N is ref eN in the text that comes with it, to press or set_value. Works for apps on the desktop's accessibility bus (GTK, Qt, and browsers with accessibility on)."}})",
     "[]"},
    {"click", "Clicks at a point.",
     R"({"x": "$coordinate", "y": "$coordinate", "display": "$display",
         "button": {"type": "string", "enum": ["left", "right", "middle"]},
         "clicks": {"type": "integer", "minimum": 1, "maximum": 3, "description": "2 for a double-click, 3 for a triple-click."},
         "screenshot_after": "$screenshot_after"})",
     R"(["x", "y"])"},
    {"move_pointer", "Moves the pointer (hover).",
     R"({"x": "$coordinate", "y": "$coordinate", "display": "$display", "screenshot_after": "$screenshot_after"})",
     R"(["x", "y"])"},
    {"drag", "Presses at one point, moves to another and releases.",
     R"({"from_x": "$coordinate", "from_y": "$coordinate", "to_x": "$coordinate", "to_y": "$coordinate",
         "display": "$display", "screenshot_after": "$screenshot_after"})",
     R"(["from_x", "from_y", "to_x", "to_y"])"},
    {"scroll", "Scrolls at a point. dy > 0 scrolls down, dx > 0 right, in pixels (about 100 per notch).",
     R"({"x": "$coordinate", "y": "$coordinate", "dx": {"type": "number"}, "dy": {"type": "number"},
         "display": "$display", "screenshot_after": "$screenshot_after"})",
     R"(["x", "y"])"},
    {"type_text", "Types text where the keyboard focus is.",
     R"({"text": {"type": "string"}, "screenshot_after": "$screenshot_after"})", R"(["text"])"},
    {"press_keys",
     "Presses a key or shortcut, e.g. \"return\", \"ctrl+s\", \"ctrl+shift+t\", \"ctrl+c\", \"tab\", \"escape\", "
     "\"left\", \"f5\".",
     R"({"keys": {"type": "string"}, "screenshot_after": "$screenshot_after"})", R"(["keys"])"},
    {"open",
     "Opens an app (by name, e.g. \"Text Editor\", or desktop-file id, e.g. \"org.gnome.TextEditor\") or a web page "
     "(url), bringing it to the front: one step instead of searching for it. Answers with where the keyboard is "
     "after. Not available on this computer yet: use press_keys and type_text in the desktop's application menu or "
     "launcher.",
     R"({"app": {"type": "string"}, "url": {"type": "string", "description": "A web page, e.g. https://example.com."},
         "screenshot_after": "$screenshot_after"})",
     "[]"},
    {"list_apps",
     "The apps open on the computer: name, desktop-file id, how many windows, which is in front. Go to one with open "
     "(brings it to the front here), or app_link (a link that opens it alone on a phone or tablet). Not available on "
     "this computer yet.",
     "{}", "[]"},
    {"app_link",
     "Makes a link that opens one app alone on a phone or tablet: the app fills that screen like an app made for it, "
     "and nothing else of the computer shows. Give the link to the person to open. Works once, within 15 minutes; "
     "the device keeps access for `minutes` (a day if not said). Only from devices on the tailnet unless `anywhere`. "
     "Owner only. Not available on this computer yet.",
     R"({"app": {"type": "string", "description": "The app's name or desktop-file id, e.g. \"Figma\" (see list_apps)."},
         "minutes": {"type": "integer", "description": "How long the device keeps access once it opens the link (5 to 43200)."},
         "view_only": {"type": "boolean", "description": "Watch only: no mouse or keyboard."},
         "anywhere": {"type": "boolean", "description": "Works from any network, not just the tailnet."}})",
     R"(["app"])"},
    {"snapshot",
     "Reads an app's window as text: each element's role, name and value, with a ref (like @k3f9:e12) on each one "
     "press or set_value can act on. Cheaper and more exact than a screenshot for ordinary app windows; canvases, "
     "games, video and some custom-drawn apps don't show up, so use screenshot for those. Chrome and Electron apps "
     "show a page's content only while its window is visible: if you get just the window frame, bring it to the "
     "front first (the first snapshot of a Chrome page takes a few seconds longer). The app in front unless you name "
     "one. Works for apps on the desktop's accessibility bus (GTK, Qt, and browsers with accessibility on).",
     R"({"app": {"type": "string", "description": "The app's name or desktop-file id, e.g. \"Text Editor\" or \"org.gnome.TextEditor\"; the app in front if left out."},
         "all_windows": {"type": "boolean", "description": "Every window of the app, not just its focused one."},
         "max_lines": {"type": "integer", "minimum": 20, "maximum": 2000, "description": "Default 400."},
         "find": {"type": "string", "description": "Only the elements whose name or value has this text (any case), under what they're in: far shorter than the whole window. E.g. \"Send\" or \"search\"."}})",
     "[]"},
    {"press",
     "Presses an element from a snapshot (a button, link, checkbox, tab, menu item, row\u2026) through "
     "Accessibility, without moving the pointer, even in a window behind others. One with no press (common on web "
     "pages) is clicked instead when it's on screen and nothing covers it. A ref is good only while its window stays "
     "the same: if it changed, nothing is pressed and it says so; take a new snapshot.",
     R"({"ref": {"type": "string", "description": "From snapshot, e.g. @k3f9:e12."}, "screenshot_after": "$screenshot_after"})",
     R"(["ref"])"},
    {"set_value",
     "Replaces the text in a field from a snapshot, without typing, and says what the field shows after. Some web "
     "pages don't notice text set this way: if the page doesn't react, click the field and use type_text.",
     R"({"ref": {"type": "string", "description": "From snapshot, e.g. @k3f9:e12."}, "text": {"type": "string"},
         "screenshot_after": "$screenshot_after"})",
     R"(["ref", "text"])"},
    {"batch",
     "Runs several steps in one call, in order, stopping at the first that fails: e.g. click a field, type, press "
     "return, wait for the page. Use it whenever you know the next few steps; it saves a round trip per step. Each "
     "step is {\"tool\": <name>, ...that tool's arguments}, or {\"tool\": \"pause\", \"ms\": 500}. Answers with each "
     "step's result and where the keyboard ended up.",
     R"({"steps": {"type": "array", "minItems": 1, "maxItems": 20,
                   "description": "In order. Tools: click, move_pointer, drag, scroll, type_text, press_keys, press, set_value, wait_for_change, snapshot, open, or pause.",
                   "items": {"type": "object",
                             "properties": {"tool": {"type": "string", "enum": ["click", "move_pointer", "drag", "scroll", "type_text", "press_keys", "press", "set_value", "wait_for_change", "snapshot", "open", "pause"]},
                                            "ms": {"type": "integer", "description": "pause: how long (at most 5000)."}},
                             "required": ["tool"]}},
         "screenshot_after": "$screenshot_after"})",
     R"(["steps"])"},
    {"wait_for_change",
     "Waits for the screen, from what the computer says changed (even a caret or a spinner counts). By default, "
     "until nothing has changed for idle_ms (it has settled). With change: true, until something changes after "
     "`since` (or after the call), then for idle_ms of quiet if given. Says whether anything changed, and a seq to "
     "pass as `since` next time.",
     R"({"display": "$display",
         "change": {"type": "boolean", "description": "Wait for a change first (a page starting to load, a dialog opening)."},
         "idle_ms": {"type": "integer", "minimum": 0, "description": "Quiet this long counts as settled. Default 300, or 0 with change: true."},
         "since": {"type": "integer", "description": "A seq from a screenshot or an earlier wait: changes after it count, even ones before this call."},
         "region": {"type": "array", "items": {"type": "number"}, "minItems": 4, "maxItems": 4, "description": "Only changes in [x, y, width, height] count, in pixels of the latest screenshot of this display."},
         "timeout_ms": {"type": "integer", "description": "Default 10000, at most 60000."}})",
     "[]"},
    {"record",
     "Records the screen as an MP4 (what's streamed: the main display unless a viewer chose another, with the "
     "pointer). Either for `seconds` (5 by default, at most 60; the call returns when it's done), or `start: true` to "
     "start one and get its id, then `stop: <id>` to end it and get it (a started recording ends by itself after 10 "
     "minutes). Use it to show the person what happened, or to look at something that moves. The video comes back "
     "as an embedded video/mp4 resource when it's 20 MB or less, with its path on that computer either way.",
     R"({"seconds": {"type": "number", "exclusiveMinimum": 0, "maximum": 60},
         "start": {"type": "boolean", "description": "Start a recording and return its id at once."},
         "stop": {"type": "integer", "description": "Stop the recording with this id (from start) and return it."}})",
     "[]"},
    {"run_command",
     "Runs a command in the computer's shell (the user's login shell), in their home folder "
     "unless `cwd` says otherwise, and returns its exit code and the end of its output. Not a terminal: nothing can "
     "be typed at a prompt (pass `stdin` instead) and full-screen programs don't work; for those, use a terminal "
     "window on the screen. Off unless the computer's owner turned it on.",
     R"({"command": {"type": "string", "description": "The command line, as typed in a shell."},
         "cwd": {"type": "string", "description": "Folder to run it in (~ is the home folder); the home folder if left out."},
         "timeout_seconds": {"type": "integer", "minimum": 1, "maximum": 600, "description": "Stopped after this long (30 by default, 600 at most)."},
         "stdin": {"type": "string", "description": "Text given to the command on its standard input."}})",
     R"(["command"])"},
    {"request_help",
     "Asks the person to do something you can't (sign in, a 2FA code, a CAPTCHA, a decision) and waits until they "
     "say it's done. Their note comes back. If they haven't answered within wait_seconds, it says the question is "
     "pending: collect the answer later with check_answer.",
     R"({"message": {"type": "string", "description": "What you need them to do, in one or two sentences."},
         "wait_seconds": "$wait_seconds"})",
     R"(["message"])"},
    {"confirm",
     "Asks the person to approve an action before you take it (sending, buying, deleting, posting\u2026). Waits for "
     "yes or no. If they haven't answered within wait_seconds, it says the question is pending: don't take the "
     "action; collect the answer later with check_answer.",
     R"({"action": {"type": "string", "description": "Exactly what you're about to do."}, "wait_seconds": "$wait_seconds"})",
     R"(["action"])"},
    {"check_answer",
     "The person's answer to a question confirm or request_help left pending, waiting up to wait_seconds for it.",
     R"({"id": {"type": "integer", "description": "The question's id, from the pending reply."}, "wait_seconds": "$wait_seconds"})",
     R"(["id"])"},
};

bool read_only(std::string_view name) {
  for (std::string_view n : {"list_machines", "list_displays", "screenshot", "list_apps", "snapshot", "wait_for_change",
                             "record", "check_answer"}) {
    if (n == name) return true;
  }
  return false;
}

Json build() {
  const Json shared = Json::parse(kShared);
  Json tools = Json::array();
  for (const ToolRow& row : kTools) {
    Json props = Json::parse(row.properties);
    for (auto& [key, value] : props.items()) {
      if (value.is_string()) value = shared.at(value.get<std::string>());
    }
    std::vector<std::string> required = Json::parse(row.required).get<std::vector<std::string>>();
    Json tool = Json::object();
    tool["name"] = row.name;
    tool["description"] = row.description;
    tool["inputSchema"] = mcp_tool_input_schema(props, required);
    tools.push_back(std::move(tool));
  }
  for (Json& tool : tools) {
    const std::string name = tool["name"].get<std::string>();
    const bool risky = name == "run_command";
    tool["annotations"] = {{"readOnlyHint", read_only(name)}, {"destructiveHint", risky}, {"openWorldHint", risky}};
  }
  for (size_t i = 1; i < tools.size(); ++i) tools[i]["inputSchema"]["properties"]["machine"] = shared.at("$machine");
  return tools;
}

}  // namespace

Json mcp_tool_input_schema(const Json& properties, const std::vector<std::string>& required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = properties;
  schema["required"] = Json::array();
  for (const auto& r : required) schema["required"].push_back(r);
  return schema;
}

const Json& mcp_tools_catalogue() {
  // Constant: built once.
  static const Json kList = build();
  return kList;
}

Json mcp_tools_list() { return mcp_tools_catalogue(); }

}  // namespace quelt::mcp

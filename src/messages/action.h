// The agent `Action`: one step an agent asks the computer to take, the body
// of the act route and what the MCP tools turn into. Tag key `action`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "json/record.h"
#include "json/types.h"

namespace quelt::messages {

namespace action {

// Positions are in the pixels of the agent's latest screenshot of the display.
struct Screenshot {
  std::optional<uint32_t> display;
  std::optional<uint32_t> max_width;
  std::optional<uint32_t> max_height;
  bool marks = false;
  bool operator==(const Screenshot&) const = default;
};
QUELT_JSON_DECLARE(Screenshot);

struct Click {
  std::optional<uint32_t> display;
  double x = 0;
  double y = 0;
  std::optional<std::string> button;  // "left" when absent
  std::optional<uint8_t> count;       // 1 when absent
  bool operator==(const Click&) const = default;
};
QUELT_JSON_DECLARE(Click);

struct Move {
  std::optional<uint32_t> display;
  double x = 0;
  double y = 0;
  bool operator==(const Move&) const = default;
};
QUELT_JSON_DECLARE(Move);

struct Drag {
  std::optional<uint32_t> display;
  double from_x = 0;
  double from_y = 0;
  double to_x = 0;
  double to_y = 0;
  bool operator==(const Drag&) const = default;
};
QUELT_JSON_DECLARE(Drag);

struct Scroll {
  std::optional<uint32_t> display;
  double x = 0;
  double y = 0;
  double dx = 0;
  double dy = 0;
  bool operator==(const Scroll&) const = default;
};
QUELT_JSON_DECLARE(Scroll);

struct Type {
  std::string text;
  bool operator==(const Type&) const = default;
};
QUELT_JSON_DECLARE(Type);

struct Key {
  std::string keys;  // "return", "cmd+shift+4"
  bool operator==(const Key&) const = default;
};
QUELT_JSON_DECLARE(Key);

struct WaitForChange {
  std::optional<uint32_t> display;
  std::optional<uint64_t> timeout_ms;
  std::optional<uint64_t> idle_ms;
  bool change = false;
  std::optional<json::ArrayOf<double, 4>> region;  // x, y, width, height
  std::optional<uint64_t> since;
  bool operator==(const WaitForChange&) const = default;
};
QUELT_JSON_DECLARE(WaitForChange);

struct Snapshot {
  std::optional<std::string> app;
  bool all_windows = false;
  std::optional<json::Usize> max_lines;
  std::optional<std::string> find;
  bool operator==(const Snapshot&) const = default;
};
QUELT_JSON_DECLARE(Snapshot);

struct Press {
  std::string ref;  // "@k3f9:e12"
  bool operator==(const Press&) const = default;
};
QUELT_JSON_DECLARE(Press);

struct SetValue {
  std::string ref;
  std::string text;
  bool operator==(const SetValue&) const = default;
};
QUELT_JSON_DECLARE(SetValue);

struct RequestHelp {
  std::string text;
  std::optional<uint64_t> wait_ms;
  bool operator==(const RequestHelp&) const = default;
};
QUELT_JSON_DECLARE(RequestHelp);

struct Confirm {
  std::string text;
  std::optional<uint64_t> wait_ms;
  bool operator==(const Confirm&) const = default;
};
QUELT_JSON_DECLARE(Confirm);

struct CheckAnswer {
  uint64_t id = 0;
  std::optional<uint64_t> wait_ms;
  bool operator==(const CheckAnswer&) const = default;
};
QUELT_JSON_DECLARE(CheckAnswer);

struct Record {
  std::optional<double> seconds;
  bool start = false;
  std::optional<uint64_t> stop;
  bool operator==(const Record&) const = default;
};
QUELT_JSON_DECLARE(Record);

struct RunCommand {
  std::string command;
  std::optional<std::string> cwd;
  std::optional<uint64_t> timeout_ms;
  std::optional<std::string> stdin_text;  // key `stdin`
  bool operator==(const RunCommand&) const = default;
};
QUELT_JSON_DECLARE(RunCommand);

struct Open {
  std::optional<std::string> app;
  std::optional<std::string> url;
  bool operator==(const Open&) const = default;
};
QUELT_JSON_DECLARE(Open);

struct Apps {
  bool operator==(const Apps&) const = default;
};
QUELT_JSON_DECLARE(Apps);

struct AppLink {
  std::string app;
  std::optional<uint64_t> minutes;  // 1440 when absent
  bool view_only = false;
  bool anywhere = false;
  bool operator==(const AppLink&) const = default;
};
QUELT_JSON_DECLARE(AppLink);

using Action = std::variant<Screenshot, Click, Move, Drag, Scroll, Type, Key, WaitForChange, Snapshot, Press, SetValue,
                            RequestHelp, Confirm, CheckAnswer, Record, RunCommand, Open, Apps, AppLink>;
QUELT_JSON_DECLARE_FAMILY(Action);

}  // namespace action

using action::Action;

// The body of the act route: exactly one JSON value (an object, or the
// array form) nested at most 127 levels, nothing but white space around it.
// Envelope errors end with their position; errors in a variant's keys don't.
Result<Action> action_from_text(std::string_view bytes);
// An action from a value parsed before (the compact text of a json::Any, as
// the MCP endpoint composes it); no error carries a position.
Result<Action> action_from_value(const json::Any& value);
// The variant's place for a tag value (a JSON string; anything else is
// refused as not a variant identifier).
Result<size_t> action_kind_field(const json::Any& tag);
std::string_view action_tag(const Action& action);

// The act route takes only Content-Type application/json (up to the first
// ';', trimmed, any letter case).
bool act_content_type_ok(std::string_view content_type);
inline constexpr int kActWrongTypeStatus = 415;
inline constexpr std::string_view kActWrongType = "send the body as JSON, with Content-Type: application/json";
// The act route's answer to a refused body: status 400 and this object.
std::string act_error_body(std::string_view message);

}  // namespace quelt::messages

#include "messages/action.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt::messages {
namespace {

using namespace action;

const std::string kAllTags =
    "one of `screenshot`, `click`, `move`, `drag`, `scroll`, `type`, `key`, `wait_for_change`, "
    "`snapshot`, `press`, `set_value`, `request_help`, `confirm`, `check_answer`, `record`, "
    "`run_command`, `open`, `apps`, `app_link`";

Action decode(std::string_view text) {
  auto r = action_from_text(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.message());
  return r.ok() ? *r : Action{};
}

TEST(Action, ReadsEveryVariantWithItsDefaults) {
  EXPECT_EQ(decode(R"({"action":"screenshot"})"), Action(Screenshot{}));
  EXPECT_EQ(decode(R"({"action":"screenshot","display":2,"max_width":640,"marks":true})"),
            Action(Screenshot{2, 640, std::nullopt, true}));
  EXPECT_EQ(decode(R"({"action":"click","x":10,"y":20})"), Action(Click{std::nullopt, 10, 20, {}, {}}));
  EXPECT_EQ(decode(R"({"action":"click","x":10,"y":20,"count":null,"button":"Right"})"),
            Action(Click{std::nullopt, 10, 20, "Right", {}}));
  EXPECT_EQ(decode(R"({"y":2,"x":1,"action":"move","note":"hi"})"), Action(Move{std::nullopt, 1, 2}));
  EXPECT_EQ(decode(R"({"action":"move","x":1000.0,"y":2.5})"), Action(Move{std::nullopt, 1000, 2.5}));
  EXPECT_EQ(decode(R"({"action":"drag","from_x":1,"from_y":2,"to_x":3,"to_y":4,"display":0})"),
            Action(Drag{0, 1, 2, 3, 4}));
  EXPECT_EQ(decode(R"({"action":"scroll","x":5,"y":5})"), Action(Scroll{std::nullopt, 5, 5, 0, 0}));
  EXPECT_EQ(decode(R"({"action":"type","text":""})"), Action(Type{""}));
  EXPECT_EQ(decode(R"({"action":"key","keys":"Ctrl+C"})"), Action(Key{"Ctrl+C"}));
  WaitForChange w{std::nullopt, 120000, std::nullopt, true, json::ArrayOf<double, 4>{{0, 0, 0, 10}}, 7};
  EXPECT_EQ(decode(R"({"action":"wait_for_change","timeout_ms":120000,"change":true,"region":[0,0,0,10],"since":7})"),
            Action(w));
  EXPECT_EQ(decode(R"({"action":"snapshot","max_lines":5})"), Action(Snapshot{{}, false, json::Usize(5), {}}));
  EXPECT_EQ(decode(R"({"action":"press","ref":"@k3f9:e12"})"), Action(Press{"@k3f9:e12"}));
  EXPECT_EQ(decode(R"({"action":"set_value","ref":"@a:e1","text":"hi"})"), Action(SetValue{"@a:e1", "hi"}));
  EXPECT_EQ(decode(R"({"action":"request_help","text":"sign in","wait_ms":null})"),
            Action(RequestHelp{"sign in", std::nullopt}));
  EXPECT_EQ(decode(R"({"action":"confirm","text":"send","wait_ms":1000})"), Action(Confirm{"send", 1000}));
  EXPECT_EQ(decode(R"({"action":"check_answer","id":7})"), Action(CheckAnswer{7, std::nullopt}));
  EXPECT_EQ(decode(R"({"action":"record"})"), Action(Record{}));
  EXPECT_EQ(decode(R"({"action":"record","seconds":2.5})"), Action(Record{2.5, false, std::nullopt}));
  EXPECT_EQ(decode(R"({"action":"record","stop":3,"start":true})"), Action(Record{std::nullopt, true, 3}));
  EXPECT_EQ(decode(R"({"action":"run_command","command":"ls","cwd":"~/Documents","timeout_ms":900000,"stdin":"x"})"),
            Action(RunCommand{"ls", "~/Documents", 900000, "x"}));
  EXPECT_EQ(decode(R"({"action":"open"})"), Action(Open{}));
  EXPECT_EQ(decode(R"({"action":"open","app":"notepad","url":"https://example.org"})"),
            Action(Open{"notepad", "https://example.org"}));
  EXPECT_EQ(decode(R"({"action":"apps","extra":1})"), Action(Apps{}));
  EXPECT_EQ(decode(R"({"action":"app_link","app":"notepad"})"), Action(AppLink{"notepad", {}, false, false}));
  EXPECT_EQ(decode(R"({"action":"app_link","app":"notepad","minutes":null})"),
            Action(AppLink{"notepad", {}, false, false}));
}

TEST(Action, ArrayFormLeavesOffOnlyWhatMayBeLeftOff) {
  EXPECT_EQ(decode(R"(["move",null,10,20])"), Action(Move{std::nullopt, 10, 20}));
  EXPECT_EQ(decode(R"(["scroll",null,5,5])"), Action(Scroll{std::nullopt, 5, 5, 0, 0}));
  EXPECT_EQ(decode(R"(["click",1,2,3,"left"])"), Action(Click{1, 2, 3, "left", {}}));
  EXPECT_EQ(decode(R"(["snapshot",null,true,10])"), Action(Snapshot{{}, true, json::Usize(10), {}}));
  EXPECT_EQ(decode(R"(["apps"])"), Action(Apps{}));
  EXPECT_EQ(decode(R"(["app_link","x",null])"), Action(AppLink{"x", {}, false, false}));
}

struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(Action, RefusalsAreWordedWithOrWithoutPosition) {
  const ErrorCase cases[] = {
      // The envelope: with position.
      {R"({"x":1})", "missing field `action` at line 1 column 7"},
      {"[]", "missing field `action` at line 1 column 2"},
      {R"({"action":"Click","x":1,"y":2})", "unknown variant `Click`, expected " + kAllTags + " at line 1 column 17"},
      {R"({"action":"click","action":"move"})", "duplicate field `action` at line 1 column 26"},
      {R"({"action":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 11"},
      {"null", "invalid type: null, expected internally tagged enum Action at line 1 column 4"},
      {R"("click")", "invalid type: string \"click\", expected internally tagged enum Action at line 1 column 7"},
      {R"({"action":"apps"}x)", "trailing characters at line 1 column 18"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // A variant's body: no position.
      {R"({"action":"set_value","ref":"@a:e1"})", "missing field `text`"},
      {R"({"action":"click","y":20})", "missing field `x`"},
      {R"({"action":"drag","from_x":1,"from_y":2,"to_y":4})", "missing field `to_x`"},
      {R"({"action":"press"})", "missing field `ref`"},
      {R"({"action":"set_value","ref":"a","Text":"b"})", "missing field `text`"},
      {R"({"action":"move","x":1,"x":2,"y":3})", "duplicate field `x`"},
      {R"({"action":"request_help","text":"t","wait_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"action":"request_help","text":"t","wait_ms":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"action":"screenshot","max_width":640.0})", "invalid type: floating point `640.0`, expected u32"},
      {R"({"action":"screenshot","display":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"action":"screenshot","display":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"action":"screenshot","display":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"action":"click","x":1,"y":2,"count":256})", "invalid value: integer `256`, expected u8"},
      {R"({"action":"move","x":"10","y":20})", "invalid type: string \"10\", expected f64"},
      {R"({"action":"scroll","x":5,"y":5,"dy":null})", "invalid type: null, expected f64"},
      {R"({"action":"wait_for_change","region":[0,0,100]})", "invalid length 3, expected an array of length 4"},
      {R"({"action":"wait_for_change","region":[0,0,1,1,1]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"action":"wait_for_change","region":"all"})", "invalid type: string \"all\", expected an array of length 4"},
      {R"({"action":"wait_for_change","region":[0,0,1,"x"]})", "invalid type: string \"x\", expected f64"},
      {R"({"action":"snapshot","all_windows":null})", "invalid type: null, expected a boolean"},
      {R"({"action":"snapshot","max_lines":-5})", "invalid value: integer `-5`, expected usize"},
      {R"({"action":"snapshot","max_lines":"5"})", "invalid type: string \"5\", expected usize"},
      {R"({"action":"record","start":null})", "invalid type: null, expected a boolean"},
      {R"({"action":"record","seconds":"5"})", "invalid type: string \"5\", expected f64"},
      {R"({"action":"app_link","app":"x","view_only":null})", "invalid type: null, expected a boolean"},
      {R"({"action":"type","text":5})", "invalid type: integer `5`, expected a string"},
      // The array form.
      {R"(["move",null,10])", "invalid length 2, expected struct variant Action::Move with 3 elements"},
      {R"(["snapshot",null])", "invalid length 2, expected struct variant Action::Snapshot with 4 elements"},
      {R"(["press"])", "invalid length 0, expected struct variant Action::Press with 1 element"},
      {R"(["apps",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["press","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["record",null,false,null,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = action_from_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(Action, NestingIsLimited) {
  auto nested = [](int depth) {
    return R"({"action":"apps","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(action_from_text(nested(127)).ok());
  auto deep = action_from_text(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(deep.message().starts_with("recursion limit exceeded")) << deep.message();
}

TEST(Action, FromValueCarriesNoPosition) {
  auto value = [](const char* text) {
    auto a = json::Any::from_text(text);
    EXPECT_TRUE(a.ok()) << text;
    return *a;
  };
  auto ok = action_from_value(value(R"({"action":"apps","x":[1,2]})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, Action(Apps{}));
  const ErrorCase cases[] = {
      {"null", "invalid type: null, expected internally tagged enum Action"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Action"},
      {"12", "invalid type: integer `12`, expected internally tagged enum Action"},
      {R"("apps")", "invalid type: string \"apps\", expected internally tagged enum Action"},
      {R"({"x":1})", "missing field `action`"},
      {R"({"action":"Click"})", "unknown variant `Click`, expected " + kAllTags},
      {R"(["apps",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"action":"click","x":1})", "missing field `y`"},
  };
  for (const auto& c : cases) {
    auto r = action_from_value(value(c.text.c_str()));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(Action, KindFieldGivesThePlace) {
  const char* tags[] = {"screenshot", "click",           "move",     "drag",        "scroll",    "type",
                        "key",        "wait_for_change", "snapshot", "press",       "set_value", "request_help",
                        "confirm",    "check_answer",    "record",   "run_command", "open",      "apps",
                        "app_link"};
  for (size_t i = 0; i < std::size(tags); ++i) {
    auto r = action_kind_field(json::Any::from_compact("\"" + std::string(tags[i]) + "\""));
    ASSERT_TRUE(r.ok()) << tags[i];
    EXPECT_EQ(*r, i);
  }
  auto unknown = action_kind_field(json::Any::from_compact(R"("Apps")"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.message(), "unknown variant `Apps`, expected " + kAllTags);
  auto number = action_kind_field(json::Any::from_compact("3"));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.message(), "invalid type: integer `3`, expected variant identifier");
  auto escaped = action_kind_field(json::Any::from_compact(R"("\u0061pps")"));
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(*escaped, 17u);
}

TEST(Action, ActRouteTakesOnlyJson) {
  for (const char* ok :
       {"application/json", "Application/JSON", " application/json ; charset=utf-8", "application/json;"}) {
    EXPECT_TRUE(act_content_type_ok(ok)) << ok;
  }
  for (const char* bad :
       {"", "text/plain", "application/merge-patch+json", "application/jsonx", "application/x-www-form-urlencoded"}) {
    EXPECT_FALSE(act_content_type_ok(bad)) << bad;
  }
  EXPECT_EQ(act_error_body("missing field `x`"), R"({"error":"missing field `x`"})");
  EXPECT_EQ(act_error_body(kActWrongType), R"({"error":"send the body as JSON, with Content-Type: application/json"})");
}

}  // namespace
}  // namespace quelt::messages
